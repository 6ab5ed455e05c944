#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulator/RecordedRequest.h"

namespace hv::emulator {

// One form-data part of a multipart body.
struct FormPart {
    std::string name;
    std::optional<std::string> fileName;
    std::string content;
};

// The parts of a multipart/form-data body, with the boundary taken from the Content-Type value; none when the
// body does not follow that boundary.
std::optional<std::vector<FormPart>> parseMultipart(const std::string& contentType, const std::string& body);

// The support-report service ("/api/v2/report/create", "/api/v2/report/<code>/add", ".../finish") and the
// help desk's Requests API ("/api/v2/requests.json") of the feedback module. Thread safe.
class SupportServices {
  public:
    struct Report {
        std::string team;
        std::string meta;
        std::vector<std::string> texts;  // one per add
        bool finished = false;
    };
    struct Answer {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
    };

    // Told of every report once it is finished and of every ticket filed, in one line each.
    explicit SupportServices(std::function<void(const std::string& line)> received = nullptr);

    // The answer for a request of these services, none for any other request.
    std::optional<Answer> handle(const RecordedRequest& request);

    std::map<std::string, Report> reports() const;
    // The "request" objects of the tickets filed so far, as JSON text.
    std::vector<std::string> tickets() const;

  private:
    Answer create(const RecordedRequest& request);
    Answer add(const std::string& code, const RecordedRequest& request);
    Answer finish(const std::string& code);
    Answer ticket(const RecordedRequest& request);

    const std::function<void(const std::string&)> received_;
    mutable std::mutex mutex_;
    std::map<std::string, Report> reports_;
    std::vector<std::string> tickets_;
    int nextReport_ = 1;
    long long nextTicket_ = 5001;
};

}  // namespace hv::emulator
