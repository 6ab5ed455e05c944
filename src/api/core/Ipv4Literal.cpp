/*
 * Checks the dotted form in one pass over the text, octet by octet, without allocating.
 */
#include "api/core/Ipv4Literal.h"

namespace hv::api {

bool isIPv4Literal(std::string_view host) {
    int octets = 0;
    size_t i = 0;
    while (true) {
        const size_t start = i;
        int value = 0;
        // At most three digits are taken, so value cannot overflow; a fourth then fails the dot
        // check.
        while (i < host.size() && host[i] >= '0' && host[i] <= '9' && i - start < 3) {
            value = value * 10 + (host[i] - '0');
            ++i;
        }
        const size_t digits = i - start;
        if (digits == 0 || value > 255 || (digits > 1 && host[start] == '0')) return false;
        if (++octets == 4) return i == host.size();
        if (i >= host.size() || host[i] != '.') return false;
        ++i;
    }
}

}  // namespace hv::api
