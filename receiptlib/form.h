// The non-fiscal printout core of libquorra: every printout that is not a fiscal receipt line is a form
// of the printer, opened by its two-digit number, filled with "Z" lines and closed with "N". A document
// sends its lines through the pending form error (the first failed line's raw result; later lines are
// skipped) and checks the result once. Beside the lines: the document's prepare and end, the waits for
// the end of a printout in 55 ms ticks on the library's clock, the paper and idle tests, cancelling a
// receipt left open, the graphic header, the BMP logo upload, the report result and the last-document
// sum. Form routines answer raw results; the others 0 or -2 with the session's last error set.
#pragma once

#include <cstdint>
#include <string>

namespace quorra {

// The printer classes of the non-fiscal documents (firmware versions compare as texts).
bool QvNewerClass();
bool QvNewestClass();
// Models 69 to 74, the printers with the newest firmware line.
bool QvModels69To74();

// Ticks of 55 ms on the library's clock (64-bit, monotonic: no wrap).
std::uint64_t QvTicks();

// One "Z" line sent as given: raw result. The printer starts a form on its line "01" (a short pause
// before it lets the printer finish the heading of the last one).
int QvSendFormLine(const std::string& form, const std::string& line, const std::string& text);
// A line's text placed in the width: width < 0 as given; cut when at least that long; else padded
// (align 0 on the right, 1 on the left, 2 centred).
std::string QvFormText(const std::string& text, int width, int align);
// The form lines: raw results, the first failure kept as the pending form error.
int QvFormLine(const char* form, const char* line, const char* text, int width = -1, int align = 0);
int QvFormLine(const char* form, const char* line, const std::string& text, int width = -1, int align = 0);
int QvFormLineIfText(const char* form, const char* line, const std::string& text, int width = -1, int align = 0);
int QvFormJoinedLine(const char* form, const char* line, const std::string& first, const std::string& second);
int QvFormEmptyLine(const char* form, const char* line);
// Left text, blanks and the right text ending at the last column, width at most 100.
std::string QvTwoColumns(const std::string& left, const std::string& right, int width);
int QvFormTwoColumns(const char* form, const char* line, const std::string& left, const std::string& right, int width);
// The bar-code command "q" (number 1 the height, number 2 the width).
int QvFormBarcode(char a, char b, char c, char d, int height, int width, const std::string& data);
int QvFormBegin(const char* form);
int QvFormFirstLine(const char* form);

// 0 or -2.
int QvFormPrepare();
int QvFormEnd();
int QvTakeFormError();
// The end of a document printed in one call: QvFormEnd as always, then a line that failed before it
// ends the call with its own mapped code.
int QvFormEndReporting();

int QvCheckNoDocument();
int QvCheckPaperOut();
int QvWaitPrintoutEnd(int limitMs);
int QvWaitNotBusy(int limitMs);
int QvFeedAndWait(int limitMs);
int QvCancelOpenReceipt();
// Ends a non-fiscal printout the printer still holds open: the form closed ("Z" "00" "FF"), "N" with
// 3000 ms, a ready wait of 5000 ms, then the cashier line again when it is due. The raw result of the
// "Z" line (nothing more is sent when it fails).
int QvEndOpenPrintout();
// The paper cut after a document ("sC" where a cutter is fitted) and the feed of the "LineFeed"
// setting ("sFB"), which goes out with or without a cutter.
void QvCutAndFeed();

// "gCh"/"gC" before a document's or receipt's end, by the copies counter (results not checked).
void QvCopiesCommand(long counter);

void QvSplitAtNewline(std::string& first, std::string& rest, const std::string& text);
// Raw result of the property exchanges (0 when nothing is needed).
int QvSetGraphicHeader(const std::string& number);
// 0, 1 (the report was not needed) or -2.
int QvCheckReportResult(int raw);
// The most rows a logo may have (as wide as the widest row the printer takes).
constexpr int kLogoMaxRows = 1024;
// 0, -6 an empty image or more than kLogoMaxRows rows (nothing sent), -7 bad file, -8 short file, -9
// file error, or a failing exchange's raw result.
int QvUploadBmpLogo(int slot, const std::string& path);
// The BMP row sizes of a width: bytes per row and the stride (rows padded to 4 bytes).
void QvBmpRowSizes(int width, int& bytesPerRow, int& stride);

// The last receipt number (0 with no day open) and the last invoice number: raw results of their
// reads; invoice 1 where the printer keeps none.
int QvReadLastTicketNo(long& number);
int QvReadLastInvoiceNo(long& number);
// A named counter ("LT"): raw result.
int QvReadCounter(const std::string& name, long& value);
long QvLastDocumentSum();

}  // namespace quorra
