// Helpers of the Posnet Combo tests against the recording stand-in of the Combo library: the calls
// it logged, read back as requests, pushed values and waits.
#pragma once

#include <iconv.h>

#include <string>
#include <vector>

#include "core/chr_arr.h"
#include "tests/support/combo_fake.h"

namespace combo_test {

using combo_fake::Calls;

// Windows-1250 of a UTF-8 text, converted apart from the library's compile-time converter.
inline std::string W(const std::string& utf8) {
    iconv_t cd = iconv_open("CP1250", "UTF-8");
    std::string in = utf8;
    std::string out(in.size() + 1, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t srcLeft = in.size(), dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

inline std::string S(const CChrArr& s) { return MakeCString(s); }

// The calls of one request that the printer carries out, as the fake logs them.
inline std::vector<std::string> Request(const std::string& create, const std::string& r = "r1", int timeout = 5000) {
    return {create, "PostRequest(" + r + ",0)", "WaitForRequestCompleted(" + r + "," + std::to_string(timeout) + ")",
            "GetRequestStatus(" + r + ")"};
}

// The requests created, in order ("name:params").
inline std::vector<std::string> Requests() {
    std::vector<std::string> out;
    for (const std::string& call : Calls()) {
        if (call.rfind("CreateRequestEx(", 0) == 0) {
            const auto first = call.find(',');
            const auto second = call.find(',', first + 1);
            out.push_back(call.substr(first + 1, second - first - 1) + ":" +
                          call.substr(second + 1, call.size() - second - 2));
        } else if (call.rfind("CreateRequest(", 0) == 0) {
            const auto first = call.find(',');
            out.push_back(call.substr(first + 1, call.size() - first - 2) + ":");
        }
    }
    return out;
}

// The pushed values, in order ("name=value").
inline std::vector<std::string> Pushed() {
    std::vector<std::string> out;
    for (const std::string& call : Calls()) {
        if (call.rfind("PushRequestParam(", 0) != 0) continue;
        const auto first = call.find(',');
        const auto second = call.find(',', first + 1);
        out.push_back(call.substr(first + 1, second - first - 1) + "=" +
                      call.substr(second + 1, call.size() - second - 2));
    }
    return out;
}

// The time-outs of the waits, in order.
inline std::vector<int> Waits() {
    std::vector<int> out;
    for (const std::string& call : Calls())
        if (call.rfind("WaitForRequestCompleted(", 0) == 0) out.push_back(std::stoi(call.substr(call.find(',') + 1)));
    return out;
}

}  // namespace combo_test
