#include "helper/RemoteLogSink.h"

#include "helper/HVHelper.h"
#include "ipc/HelperToolProtocol.h"

namespace hv::helper {

void RemoteLogSink::record(const log::LogRecord& record) {
    const auto helper = helper_.lock();
    if (!helper) return;
    const auto proxy = helper->remoteProxy();
    if (!proxy) return;
    // Sending only queues the frame, so this never waits on the application.
    const std::string text(record.message);
    switch (record.level) {
        case log::LogLevel::verbose:
            proxy->logVerbose(text);
            break;
        case log::LogLevel::debug:
            proxy->logDebug(text);
            break;
        case log::LogLevel::info:
            proxy->logInfo(text);
            break;
        // The application has no warning selector; a warning is worth the error level's attention.
        case log::LogLevel::warning:
        case log::LogLevel::error:
            proxy->logError(text);
            break;
    }
}

}  // namespace hv::helper
