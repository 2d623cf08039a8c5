// Builders for the records of the fiscal-printer API, as a host fills them: every field not named
// stays zero. Texts are cut to their field and always end with a NUL. Nothing here reaches into the
// core, so host tests that only load the built libraries can use them as well.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "fprn_records.h"

namespace fprn_test {

// Copies text into a fixed field, cut to fit, the rest of the field zero.
template <std::size_t N>
void SetText(char (&field)[N], std::string_view text) {
    std::memset(field, 0, N);
    if (!text.empty()) std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// A configuration of a device type on a port (or the address under TCP).
inline FPrnConfig Config(int type, int port, std::string_view deviceId = {}, FPrnProgressFn progress = nullptr) {
    FPrnConfig c{};
    c.nDeviceType = type;
    c.nPort = port;
    SetText(c.szDeviceId, deviceId);
    c.pfnProgress = progress;
    return c;
}

// A sale line: price and value with no discount.
inline FPrnItem Sale(std::string_view name, double rate, double price, double quantity = 1,
                     std::string_view unit = {}) {
    FPrnItem item{};
    SetText(item.szName, name);
    item.dVatRate = rate;
    item.dPrice = item.dDiscPrice = price;
    item.dQuantity = quantity;
    item.dValue = item.dDiscValue = price * quantity;
    SetText(item.szUnit, unit);
    return item;
}

// A returnable-packaging line (kinds 10 to 13) of an amount.
inline FPrnItem Packaging(std::string_view name, double amount, int kind = 10, double quantity = 1) {
    FPrnItem item{};
    SetText(item.szName, name);
    item.dPackaging = amount;
    item.dQuantity = quantity;
    item.nKind = kind;
    return item;
}

// A receipt footer with its extra lines.
inline FPrnBillFooter Footer(std::initializer_list<std::string_view> lines) {
    FPrnBillFooter footer{};
    for (std::string_view line : lines) SetText(footer.szLine[footer.nExtraLines++], line);
    return footer;
}

// A non-fiscal request of a kind and an amount (a card sale: FPRN_NOFISC_CARD_SALE).
inline FPrnNoFiscRequest NoFisc(int kind, double amount) {
    FPrnNoFiscRequest request{};
    request.nKind = kind;
    request.dAmount = amount;
    return request;
}

// A card sale at the printer's terminal.
inline FPrnNoFiscRequest CardSale(double amount) { return NoFisc(FPRN_NOFISC_CARD_SALE, amount); }

// A report of a kind, between dates where it takes them.
inline FPrnReportRequest Report(int kind, std::string_view from = {}, std::string_view to = {}) {
    FPrnReportRequest request{};
    request.nKind = kind;
    SetText(request.szFrom, from);
    SetText(request.szTo, to);
    return request;
}

// An article to check: its name and rate, and the slot it holds until the check writes it.
inline FPrnPlu Plu(std::string_view name, double rate, int slot = 0) {
    FPrnPlu plu{};
    SetText(plu.szName, name);
    plu.dVatRate = rate;
    plu.nSlot = slot;
    return plu;
}

}  // namespace fprn_test
