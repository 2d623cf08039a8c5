/*
 * Checks requests of the device-services (6), eVoucher (4) and fleet-card (2) applications and
 * returns the reason for the first rule broken, or an empty string when the request passes.
 * DeviceVoucherRequestFault picks a checker by application number, and each checker then switches
 * on the operation. Any application or operation not handled passes unchecked. Three helpers are
 * shared: Packed reads packed-decimal values, Tags demands an exact tag sequence, and Printable
 * limits texts to 0x20-0x7E.
 */
#include "sim/junomat-terminal/device_voucher_requests.h"

#include <cstdint>

namespace sim {
namespace {

// The value of packed-decimal bytes; -1 when a half-byte is above 9 or there are none (or too many).
long long Packed(const Bytes& value) {
    // At most 8 bytes means at most 16 digits, which fits in a long long.
    if (value.empty() || value.size() > 8) return -1;
    long long n = 0;
    for (const std::uint8_t b : value) {
        if ((b >> 4) > 9 || (b & 0x0F) > 9) return -1;
        // Each byte holds two decimal digits, high half first: bytes 0x12 0x34 give 1234.
        n = n * 100 + (b >> 4) * 10 + (b & 0x0F);
    }
    return n;
}

// The fields' tags must be exactly these, in this order.
bool Tags(const std::vector<JunomatField>& fields, std::initializer_list<unsigned> tags) {
    // The count is compared first, so fields[i++] never reads past the end.
    if (fields.size() != tags.size()) return false;
    std::size_t i = 0;
    for (const unsigned t : tags)
        if (fields[i++].tag != t) return false;
    return true;
}

bool Printable(const std::string& text) {
    // Bytes 0x80 and above are refused whether char is signed (they fall below 0x20) or unsigned
    // (they exceed 0x7E).
    for (const char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

bool Printable(const Bytes& bytes) { return Printable(std::string(bytes.begin(), bytes.end())); }

std::string DeviceFault(int op, const std::string& text, const std::vector<JunomatField>& f) {
    // Only operation 5 (print) may carry a text; this runs before the switch, so it also covers
    // operations the switch does not handle.
    if (op != 5 && !text.empty()) return "device request with a text";
    switch (op) {
        case 1:
            // Any length is accepted as long as its value is 1 or 2, so 00 01 passes; a
            // non-decimal half-byte makes Packed return -1 and fails.
            if (!Tags(f, {0xDF60}) || (Packed(f[0].value) != 1 && Packed(f[0].value) != 2)) return "bad DF60";
            return "";
        case 2: {
            if (!Tags(f, {0xDF61, 0xDF62})) return "bad device wait fields";
            const long long device = Packed(f[0].value);
            // Unlike DF60, DF61 must be exactly one byte.
            if (f[0].value.size() != 1 || (device != 1 && device != 2 && device != 4)) return "bad DF61";
            const long long seconds = Packed(f[1].value);
            if (seconds < 1 || seconds > 999) return "bad DF62";
            return "";
        }
        case 3: {
            // A leading DF64 marks a bar-code start or stop; otherwise the card layout is
            // expected, with DF64 in third place.
            if (!f.empty() && f[0].tag == 0xDF64) {
                if (!Tags(f, {0xDF64, 0xDF62, 0xDF70}) || f[0].value != Bytes{0x04}) return "bad bar-code fields";
                if (f[1].value != Bytes{0x00}) return "bad DF62";
                if (f[2].value != Bytes{0x01} && f[2].value != Bytes{0x04}) return "bad DF70";
                return "";
            }
            // The size is checked before f[2] is read.
            if (f.size() < 3 || f[0].tag != 0xDF62 || f[1].tag != 0xDF70 || f[2].tag != 0xDF64)
                return "bad card fields";
            const long long seconds = Packed(f[0].value);
            if (seconds < 1 || seconds > 999) return "bad DF62";
            if (f[2].value == Bytes{0x01}) {
                if (!Tags(f, {0xDF62, 0xDF70, 0xDF64, 0xDF66})) return "bad stripe fields";
                if (f[1].value != Bytes{0x05}) return "bad DF70";
                if (f[3].value.size() != 1 || f[3].value[0] < 1 || f[3].value[0] > 7) return "bad DF66";
                return "";
            }
            if (f[2].value != Bytes{0x02}) return "bad DF64";
            // Only bits 02 and 04 may be set: 0x06 passes, 0x01 fails.
            if (f[1].value.size() != 1 || (f[1].value[0] & ~0x06) != 0) return "bad DF70";
            const bool exchange = f[1].value[0] & 0x02;
            // With bit 02 set, exactly four fields are required, ending in DF65; without it,
            // exactly three, so DF70 04 followed by a DF65 is refused.
            if (exchange ? !Tags(f, {0xDF62, 0xDF70, 0xDF64, 0xDF65}) : f.size() != 3) return "bad DF65";
            if (exchange && f[3].value.size() > 128) return "bad DF65";
            return "";
        }
        case 4:
            if (!Tags(f, {0xDF69}) || f[0].value.empty() || f[0].value.size() > 256 || !Printable(f[0].value))
                return "bad DF69";
            return "";
        case 5: {
            if (!Tags(f, {0xDF71}) || f[0].value.size() != 1) return "bad DF71";
            const std::uint8_t bits = f[0].value[0];
            // Without a text, DF71 must be exactly 04. With a text, bit 02 is required and only
            // bits 01-04 may be set: 0x03 passes, 0x0A fails.
            if (text.empty()) return bits == 0x04 ? "" : "bad DF71";
            if (!(bits & 0x02) || (bits & ~0x07)) return "bad DF71";
            if (text.size() > 768 || !Printable(text)) return "bad print text";
            return "";
        }
        default: return "";
    }
}

std::string VoucherFault(int op, const std::string& text, const std::vector<JunomatField>& f) {
    switch (op) {
        case 1: {
            // Only upper-case hexadecimal digits count, so "0a" is refused.
            const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
            if (text.size() != 2 || text[0] != '0' || !hex(text[1])) return "bad voucher mode";
            static const unsigned kOrder[] = {0xDF49, 0xDF28, 0xDF05};
            int last = -1;
            bool number = false;
            for (const JunomatField& field : f) {
                int at = -1;
                for (int i = 0; i < 3; ++i)
                    if (kOrder[i] == field.tag) at = i;
                if (at < 0) return "unexpected voucher field";
                // last holds the index of the previous tag, so a repeated or backward tag fails;
                // for example, DF28 followed by DF49.
                if (at <= last) return "voucher fields out of order";
                last = at;
                if (at == 0) {
                    // A result below 1 covers both bad digits (-1) and a value of zero.
                    if (Packed(field.value) < 1) return "bad DF49";
                    number = true;
                } else if (at == 1 && (field.value.empty() || field.value.size() > 50)) {
                    return "bad DF28";
                } else if (at == 2 && (Packed(field.value) < 1 || Packed(field.value) > 9999)) {
                    return "bad DF05";
                }
            }
            // All fields are optional except DF49, which must appear.
            return number ? "" : "bad DF49";
        }
        case 3:
        case 4: return (text.empty() && f.empty()) ? "" : "voucher finish with content";
        case 5:
            if (text != "00" && text != "01") return "bad cryptographic operation";
            if (!Tags(f, {0xDF2F}) || f[0].value.empty()) return "bad DF2F";
            return "";
        default: return "";
    }
}

}  // namespace

std::string DeviceVoucherRequestFault(int app, int op, const std::string& text,
                                      const std::vector<JunomatField>& fields) {
    switch (app) {
        case 6: return DeviceFault(op, text, fields);
        case 4: return VoucherFault(op, text, fields);
        case 2:
            // Only operation 1 of the fleet application is checked.
            if (op != 1) return "";
            if (text.size() != 2 || text[0] != '0' || text[1] < '0' || text[1] > '9') return "bad fleet mode";
            if (!fields.empty() && !Tags(fields, {0xDF02})) return "bad fleet fields";
            return "";
        default: return "";
    }
}

}  // namespace sim
