// VAT invoices. Printers of the newer command set keep the invoice themselves: the library sends their
// invoice commands ("V" with a sub-command) and the printer formats and totals the document. Under the
// KV-47 profile the invoice calls answer 1. Results as the exports' (0, -1, -2 with the last error set,
// 1).
#pragma once

#include <string>

namespace quorra {

struct QvInvoiceStart {
    int blankLines = 0, must0 = 0, copyLabel = 0, linesPerPage = 0, must1 = 0;
    const char* number = nullptr;
    const char* secondNumber = nullptr;
    const char* place = nullptr;
    const char* issueDate = nullptr;
    const char* secondDate = nullptr;
    const char* reference = nullptr;
    const char* referenceSuffix = nullptr;
    const char* seller = nullptr;
    const char* sellerNip = nullptr;
    const char* buyer = nullptr;
    const char* buyerNip = nullptr;
    const char* receiverSuffix = nullptr;
    const char* additional = nullptr;
    const char* paymentText = nullptr;
    const char* dueDate = nullptr;
    int paperWaitSeconds = 0, printWaitSeconds = 0;
};

// The ten texts of a line; the 33 of the end (index 0 is the first argument).
struct QvInvoiceLine {
    const char* texts[10] = {};
};
struct QvInvoiceEnd {
    const char* texts[33] = {};
};

int QvFaktStart(const QvInvoiceStart& a);
int QvFaktLinia(const QvInvoiceLine& a);
int QvFaktKoniec(const QvInvoiceEnd& a);
// A = the paper test with the profile's mask A, B with mask B; 1 and 0 when the status cannot be read.
int QvFaktPaper(int& a, int& b);
int QvInvoicePayment(const char* text1, const char* text2, int flag);

// The buyer block as the printer's invoice takes it: a line feed after every 40 characters and at each
// line feed of the text, at most 6 lines and 300 characters.
std::string QvWrapBuyer(const std::string& text);

}  // namespace quorra
