#pragma once

#include <string>

#include "platform/http/HttpRequest.h"

namespace hv {

// The request as a curl command line for debug logs, one option per line, every line but the last ending
// in " \" (left out below):
//   $ curl -v
//   	-X GET
//   	-H "Accept: application/json"
//   	"https://host/path?query"
// The values of credentials headers ("Authorization") are shown as "OBFUSCATED"; other secrets are not
// removed here: pass the text through the log scrubber before logging it.
std::string curlCommandLine(const HttpRequest& request);

}  // namespace hv
