/*
 * Writes a short text report when a fatal signal ends the process, and sends the reports of
 * earlier runs at the next start. Starting first installs the signal handlers, which fixes the
 * report path, the header and a spare stack in globals, and only then looks at the address and
 * uploads. The handler works from those globals alone. A fatal error leaves its message in another
 * global and aborts, so it ends in the same handler. A report is deleted once the server has
 * accepted it; otherwise it stays for another try.
 */
#include "shell/CrashReporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "log/Log.h"
#include "platform/BundleInfo.h"
#include "platform/XdgPaths.h"

namespace hv::app {

namespace {

// SIGABRT has to stay in this list: it is what std::abort() raises, so fatalError() gets its
// report through it.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Everything the handler needs is prepared before a crash: it may not allocate or lock.
char gReportPath[4096];
char gHeader[512];
// The message of a fatal error, when the process ends through fatalError().
char gFatalMessage[512];
std::atomic<bool> gInstalled{false};
// The handler runs on this memory, because after a stack overflow the ordinary stack has no room
// left for it.
alignas(16) char gAlternateStack[64 * 1024];

// write() may take fewer bytes than asked, so the rest is offered again. An error ends the attempt
// and leaves a shorter report.
void writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n <= 0) return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

// Formats by hand because the printf family is not async-signal-safe. Digits fill the buffer from
// its end: 11 puts '1' at index 23 and then 22, and the last 2 bytes are written. The loop body
// runs before its test, so 0 prints as "0"; 24 places are enough for the 20 digits of a 64-bit
// maximum.
void writeNumber(int fd, unsigned long value) {
    char digits[24];
    int i = sizeof digits;
    do {
        digits[--i] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value && i > 0);
    writeAll(fd, digits + i, sizeof digits - static_cast<size_t>(i));
}

// The signal is blocked while its handler runs, so the one raised at the end is delivered on
// return and meets the default action. That also happens when the report file could not be opened.
void onFatalSignal(int signal, siginfo_t*, void*) {
    const int fd = ::open(gReportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeAll(fd, gHeader, std::strlen(gHeader));
        // Globals start zeroed, so the first byte is set only once fatalError() has stored a
        // message.
        if (gFatalMessage[0]) {
            writeAll(fd, "message=", 8);
            writeAll(fd, gFatalMessage, ::strnlen(gFatalMessage, sizeof gFatalMessage));
            writeAll(fd, "\n", 1);
        }
        writeAll(fd, "signal=", 7);
        writeNumber(fd, static_cast<unsigned long>(signal));
        writeAll(fd, "\ntime=", 6);
        writeNumber(fd, static_cast<unsigned long>(::time(nullptr)));
        writeAll(fd, "\nstack:\n", 8);
        // Deeper stacks are cut at 64 frames. backtrace_symbols_fd writes straight to the
        // descriptor, where backtrace_symbols would allocate.
        void* frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }
    // The handler was installed with SA_RESETHAND: the default action ends the process as it would have.
    ::raise(signal);
}

void installHandlers(const std::filesystem::path& folder) {
    // The first call wins: a later one, even with another folder, changes neither the path nor the
    // handlers.
    if (gInstalled.exchange(true)) return;
    // Folder errors are deliberately not acted on: start-up goes on, and at worst the handler
    // fails to open its file.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    // Process id and start time keep the names of different runs apart. The time inside the report
    // is that of the crash.
    const auto path =
        (folder / ("crash-" + std::to_string(::getpid()) + "-" + std::to_string(::time(nullptr)) + ".txt"))
            .string();
    std::snprintf(gReportPath, sizeof gReportPath, "%s", path.c_str());
    const auto& bundle = BundleInfo::main();
    std::snprintf(gHeader, sizeof gHeader, "version=%s (%s)\n", bundle.shortVersion.c_str(),
                  bundle.build.c_str());
    // backtrace() loads its unwinder on first use, which allocates: do that now, not in the handler.
    void* frame[1];
    ::backtrace(frame, 1);

    stack_t stack{};
    stack.ss_sp = gAlternateStack;
    stack.ss_size = sizeof gAlternateStack;
    ::sigaltstack(&stack, nullptr);  // a stack overflow still gets a report
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    // SA_SIGINFO selects the three-argument handler, SA_ONSTACK the spare stack. SA_RESETHAND
    // restores the default action before the handler runs, so a second fault of the same kind
    // inside it ends the process instead of looping.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace

void fatalError(std::string_view message) {
    HV_LOG_ERROR("Fatal error: " + std::string(message));
    // One byte is kept for the terminator, so a message of 600 bytes is stored as its first 511.
    const auto length = std::min(message.size(), sizeof gFatalMessage - 1);
    std::memcpy(gFatalMessage, message.data(), length);
    gFatalMessage[length] = '\0';
    std::abort();
}

std::optional<CrashReportingDsn> CrashReportingDsn::parse(const std::string& dsn) {
    constexpr std::string_view scheme = "https://";
    if (!dsn.starts_with(scheme)) return std::nullopt;
    const auto at = dsn.find('@', scheme.size());
    // The slash is searched for after the '@'. With "ab12@host/7" following the scheme, '@' is at
    // 12 and the slash at 17, giving key "ab12", host "host" and project "7". A slash right behind
    // the '@' means an empty host and is refused.
    const auto slash = dsn.find('/', at == std::string::npos ? scheme.size() : at);
    if (at == std::string::npos || slash == std::string::npos || slash <= at + 1) return std::nullopt;
    CrashReportingDsn out{dsn.substr(scheme.size(), at - scheme.size()), dsn.substr(at + 1, slash - at - 1),
                          dsn.substr(slash + 1)};
    auto plain = [](const std::string& text, const char* allowed) {
        return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
    };
    // Only what an address of this form may hold, so the configured value cannot change the request's path.
    if (!plain(out.publicKey, "0123456789abcdefABCDEF") || !plain(out.project, "0123456789") ||
        !plain(out.host, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]"))
        return std::nullopt;
    return out;
}

// The parts are inserted without escaping, which relies on parse() having limited their
// characters.
std::string CrashReportingDsn::storeUrl() const {
    return "https://" + host + "/api/" + project + "/store/";
}

CrashReporter::CrashReporter(std::optional<std::filesystem::path> folder,
                             std::shared_ptr<HttpSession> session)
    : folder_(folder ? *folder : xdg::appStateDir() / "Crashes"), session_(std::move(session)) {}

void CrashReporter::start(const std::string& dsn) {
    // Comes before the address is checked, so reports are collected even when none can be sent,
    // and the folder and this run's report path are set before the upload scans them.
    installHandlers(folder_);
    const auto parsed = CrashReportingDsn::parse(dsn);
    if (!parsed) {
        HV_LOG_INFO("Crash reports are kept, not sent: no usable crash-reporting address");
        return;
    }
    uploadPendingReports(*parsed);
}

void CrashReporter::uploadPendingReports(const CrashReportingDsn& dsn, std::function<void(int)> done) {
    std::vector<std::filesystem::path> reports;
    std::error_code error;
    // With the error argument, a folder that cannot be read gives an empty range instead of an
    // exception, and the upload ends with 0.
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        if (entry.path().string() != gReportPath && entry.path().extension() == ".txt")
            reports.push_back(entry.path());
    }
    // Shared by all the callbacks, which may run after this function has returned. With three
    // reports of which two are accepted, the last answer calls done(2).
    auto remaining = std::make_shared<std::size_t>(reports.size());
    auto accepted = std::make_shared<int>(0);
    if (reports.empty()) {
        if (done) done(0);
        return;
    }
    // Made only when there is something to send: most starts have nothing, and no thread is needed then.
    if (!session_) session_ = std::make_shared<HttpSession>();
    for (const auto& path : reports) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const auto& bundle = BundleInfo::main();
        nlohmann::json body = {{"platform", "native"},
                               {"level", "fatal"},
                               {"logger", "halvane-vpn"},
                               {"release", bundle.shortVersion + " (" + bundle.build + ")"},
                               {"message", text.str()}};
        HttpRequest request;
        request.method = HttpMethod::post;
        request.url = dsn.storeUrl();
        request.headers = {
            {"Content-Type", "application/json"},
            {"X-Sentry-Auth",
             "Sentry sentry_version=7, sentry_client=halvane-vpn/1, sentry_key=" + dsn.publicKey}};
        // A report can hold broken UTF-8, for instance where the stored message was cut inside a
        // character. By default dump() would throw on it; this mode puts a replacement character
        // there.
        request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        session_->send(std::move(request), [path, remaining, accepted, done](HttpResponse response) {
            if (response.status >= 200 && response.status < 300) {
                std::error_code ignored;
                std::filesystem::remove(path, ignored);
                ++*accepted;
            }
            // Failed sends count down too, so `done` runs once, after the last answer.
            if (--*remaining == 0 && done) done(*accepted);
        });
    }
}

}  // namespace hv::app
