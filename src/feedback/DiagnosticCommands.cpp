#include "feedback/DiagnosticCommands.h"

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "connection/HelperTool.h"
#include "ipc/Selector.h"

namespace hv::feedback {

namespace {
constexpr const char* kIp = "/usr/sbin/ip";
}

CmdIfConfig::CmdIfConfig() : Command(kCommandTimeout, {"-statistics", "address", "show"}) {
    setLaunchPath(kIp);
}

CmdNetStat::CmdNetStat() : Command(kCommandTimeout, {"-4", "route", "show", "table", "all"}) {
    setLaunchPath(kIp);
}

CmdNetStat6::CmdNetStat6() : Command(kCommandTimeout, {"-6", "route", "show", "table", "all"}) {
    setLaunchPath(kIp);
}

CmdUName::CmdUName() : Command(kCommandTimeout, {"-a"}) {
    setLaunchPath("/usr/bin/uname");
}

CmdDig::CmdDig(const std::string& apiHost) : Command(kCommandTimeout, {apiHost}) {
    setLaunchPath("/usr/bin/dig");
}

namespace {
bool resolvedRuns() {
    std::error_code ec;
    return std::filesystem::exists("/run/systemd/resolve/io.systemd.Resolve", ec) &&
           std::filesystem::exists("/usr/bin/resolvectl", ec);
}
}  // namespace

CmdSCUtilDns::CmdSCUtilDns()
    : Command(kCommandTimeout, resolvedRuns() ? std::vector<std::string>{"status"}
                                              : std::vector<std::string>{"/etc/resolv.conf"}) {
    setLaunchPath(resolvedRuns() ? "/usr/bin/resolvectl" : "/usr/bin/cat");
}

CmdSCUtilNwi::CmdSCUtilNwi() : Command(kCommandTimeout, {"-brief", "address", "show"}) {
    setLaunchPath(kIp);
}

CmdSCUtilNc::CmdSCUtilNc(connection::HelperTool& helper) : helper_(helper) {}

std::optional<std::string> CmdSCUtilNc::run() {
    auto connected = helper_.currentHelperConnection();
    const auto* live = std::get_if<std::shared_ptr<ipc::HelperConnection>>(&connected);
    if (!live || !*live) return std::nullopt;
    // The reply arrives on the connection's thread, possibly after this run has given up: it fills a state
    // both share.
    struct Answer {
        std::mutex mutex;
        std::condition_variable arrived;
        bool done = false;
        std::optional<std::string> text;
    };
    auto answer = std::make_shared<Answer>();
    (*live)->request(ipc::selector::getVpnDescriptionWithCompletion, {},
                     [answer](std::optional<ipc::Argument> reply) {
                         const auto* text = reply ? std::get_if<std::string>(&*reply) : nullptr;
                         std::lock_guard lock(answer->mutex);
                         answer->done = true;
                         if (text && !text->empty()) answer->text = textFromBytes(*text);
                         answer->arrived.notify_all();
                     });
    std::unique_lock lock(answer->mutex);
    answer->arrived.wait_for(lock, std::chrono::seconds(kCommandTimeout), [&] { return answer->done; });
    return answer->text;
}

CmdCurlPing::CmdCurlPing(std::string statusPingUrl, std::string caBundlePath)
    : url_(std::move(statusPingUrl)), caBundlePath_(std::move(caBundlePath)) {}

namespace {

struct Transcript {
    std::string body;
    std::string trace;
};

size_t appendBody(char* data, size_t size, size_t count, void* user) {
    static_cast<Transcript*>(user)->body.append(data, size * count);
    return size * count;
}

// As the curl tool writes its verbose trace: notes after "* ", each header line sent after "> " and each
// received after "< "; the bytes of the bodies and of TLS are left out.
int appendTrace(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    const char* prefix = nullptr;
    switch (type) {
        case CURLINFO_TEXT:
            prefix = "* ";
            break;
        case CURLINFO_HEADER_OUT:
            prefix = "> ";
            break;
        case CURLINFO_HEADER_IN:
            prefix = "< ";
            break;
        default:
            return 0;
    }
    auto& trace = static_cast<Transcript*>(user)->trace;
    const std::string_view text(data, size);
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        trace.append(prefix).append(line).append("\n");
        start = end + 1;
    }
    return 0;
}

}  // namespace

std::optional<std::string> CmdCurlPing::run() {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return std::nullopt;
    Transcript transcript;
    curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(kCommandTimeout) * 1000L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT,
                     ("curl/" + std::string(curl_version_info(CURLVERSION_NOW)->version)).c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transcript);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, &appendTrace);
    curl_easy_setopt(easy, CURLOPT_DEBUGDATA, &transcript);
    if (!caBundlePath_.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caBundlePath_.c_str());
    const CURLcode result = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    if (result != CURLE_OK || transcript.body.empty()) return std::nullopt;
    return textFromBytes(transcript.body) + "\n" + textFromBytes(transcript.trace);
}

CmdSWVers::CmdSWVers() : Command(kCommandTimeout, {"/etc/os-release"}) {
    setLaunchPath("/usr/bin/cat");
}

}  // namespace hv::feedback
