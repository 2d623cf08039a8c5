// The link a connection text asks for.
#include <regex>

#include "platform/code_page.h"
#include "termlib/ethernet_endpoint.h"
#include "termlib/pos_object.h"
#include "termlib/serial_port_endpoint.h"

namespace junomat {
namespace {

// A port number of the text: 1-65535, else nothing (never wrapped).
std::optional<std::uint16_t> PortNumber(const std::string& digits) {
    // The regex lets only '0' to '9' through, so each step adds 0 to 9. Returning as soon as the
    // value passes 65535 keeps any run of digits from overflowing. Examples: "0080" gives 80, and
    // "0" or "65536" gives nothing.
    unsigned long value = 0;
    for (const char c : digits) {
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Cuts blanks and tabs at both ends. A text made of blanks only gives an empty string.
std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::unique_ptr<CPosObject> CreateEndpoint(std::u16string_view text, unsigned timeoutMs, bool log,
                                           ThreadMessageQueue* queue) {
    // The regexes are built once and match ignoring case, so "INTERFACE=RS PORT=com3 baud=9600"
    // matches. The serial port is COM with one or two digits, followed by at least one
    // alphanumeric key=value option.
    static const std::regex kSerial(
        "[ \\t]*interface=rs[ \\t]+port=(com[0-9]{1,2})((?:[ \\t]+[a-z0-9]+=[a-z0-9]+)+)[ \\t]*",
        std::regex::icase | std::regex::optimize);
    static const std::regex kUdp("[ \\t]*interface=eth[ \\t]+comm_port=([0-9]+)[ \\t]+broadcast_port=([0-9]+)[ \\t]*",
                                 std::regex::icase | std::regex::optimize);
    // The patterns are ASCII; any other character leaves a '?' that matches neither.
    const std::string narrow = dl::platform::Utf16ToCp1250(text);
    std::smatch match;
    if (std::regex_match(narrow, match, kSerial)) {
        // The port is uppercased, e.g. "com3" becomes "COM3". The options group starts with the
        // blank before the first option, which Trimmed removes.
        std::string port = match[1].str();
        for (char& c : port) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return std::make_unique<CSerialPortEndpoint>(port, Trimmed(match[2].str()), timeoutMs, log, queue);
    }
    if (std::regex_match(narrow, match, kUdp)) {
        const auto comm = PortNumber(match[1].str());
        const auto broadcast = PortNumber(match[2].str());
        // Either bad number fails the whole link. Example: comm_port=0 or broadcast_port=70000
        // throws.
        if (!comm || !broadcast)
            throw CException(u"Nieprawidłowe określenie numeru portu dla połączenia poprzez interfejs sieciowy",
                             kResultInvalidArgument);
        return std::make_unique<CEthernetEndpoint>(*comm, *broadcast, timeoutMs, log, queue);
    }
    // Neither pattern matched; the message quotes the caller's text as it was given, before
    // conversion.
    throw CException(u"Nieprawidłowy ciąg parametryzujący połączenie: '" + std::u16string(text) + u"'",
                     kResultInvalidArgument);
}

}  // namespace junomat
