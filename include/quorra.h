/* libquorra: the receipt-printer protocol library for the Dravo fiscal receipt printers, on a serial
 * port (COM1-COM10) or over TCP. One printer per process: start a session with qvStart (serial) or
 * qvStart4 (TCP, "a.b.c.d:port"), then call the other functions from one thread at a time.
 *
 * Results: 0 done; -1 the session is not started; -2 error (the code from qvError, its Polish texts
 * from qvParMessage, in code page 852); -3 not supported; 1 not implemented in this library.
 * Texts passed in and returned are code page 852. Numbers called "long" by the printer's API are
 * signed 32-bit integers here on every platform (int32_t); no records cross this API.
 *
 * This header declares all 268 functions the library exports, each by its plain name: the ten whose
 * names were decorated on Windows are undecorated here ("_qvGetTaxRec@32" is qvGetTaxRec,
 * "_qvPr_eCash_@124" is qvPr_eCash_, beside qvPr_eCash). The last block lists the functions that
 * only give a fixed answer. */
#ifndef QUORRA_H
#define QUORRA_H

#include <stdint.h>

#include "dl_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Callbacks (C calling convention): a notice while the library waits for a busy printer (code 805
 * "please wait", 784 "no paper"), its end, and the power state of model 73 (bit 0 power flag, bit 1
 * battery flag; 3 when the printer does not answer). Called on the caller's thread, the power state
 * on the library's own thread. */
typedef void(DL_CDECL *QvAsyncShowFunc)(int code, const char *classText, const char *detailText);
typedef void(DL_CDECL *QvAsyncHideFunc)(void);
typedef void(DL_CDECL *QvPowerStatusFunc)(int state);

/* Library error codes (qvError). */
enum QvErrorCode {
    QV_OK = 0,
    QV_ERR_FISCAL = 257,
    QV_ERR_COMMUNICATION = 514,
    QV_ERR_OTHER = 769,
    QV_ERR_ORDER = 770,
    QV_ERR_RANGE = 771,
    QV_ERR_TAX_RATE = 772,
    QV_ERR_DOCUMENT_OPEN = 779,
    QV_ERR_RECEIPT_NOT_OPEN = 780,
    QV_ERR_NO_PAPER = 784
};

/* Session. */
DL_EXPORT int DL_STDCALL qvStart(const char *programTitle, int port);
DL_EXPORT int DL_STDCALL qvStart4(const char *programTitle, const char *address);
DL_EXPORT int DL_STDCALL qvStart2(const char *programTitle, int unused2, int port, int unused4, int unused5,
                                  int unused6, int unused7, int unused8, int unused9, int unused10, int unused11,
                                  int unused12, int unused13, int unused14, int unused15, int unused16, int unused17,
                                  int unused18);
/* Not implemented (1); its 21 arguments are not read. */
DL_EXPORT int DL_STDCALL qvStart3(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                                  int32_t a8, int32_t a9, int32_t a10, int32_t a11, int32_t a12, int32_t a13,
                                  int32_t a14, int32_t a15, int32_t a16, int32_t a17, int32_t a18, int32_t a19,
                                  int32_t a20, int32_t a21);
DL_EXPORT int DL_STDCALL qvStop(void);

/* Raw frames: the caller builds the whole frame (at most 512 bytes); the answer's data (or the one
 * byte 0x06 for an ACK, 0x15 for a NAK) comes back in reply. -2 (514) only for a transport failure. */
DL_EXPORT int DL_STDCALL qvAnyCommand(int length, const unsigned char *command, int replyCapacity,
                                      unsigned char *reply, int *replyLength, int timeoutMs);

/* Errors. Each text at most 38 characters: buffers of 39 bytes. */
DL_EXPORT int DL_STDCALL qvError(void);
DL_EXPORT int DL_STDCALL qvParMessage(int code, char *classText, char *detailText);

/* Callbacks and settings. */
DL_EXPORT int DL_STDCALL qvSetAsyncMsgFuncPointer(QvAsyncShowFunc show, QvAsyncHideFunc hide);
DL_EXPORT int DL_STDCALL qvSetPowerStatusFuncPointer(QvPowerStatusFunc fn);
DL_EXPORT int DL_STDCALL qvSetExtRS232FuncPointer(void *open, void *close, void *write, void *read);
DL_EXPORT int DL_STDCALL qvSetDebugLevel(int level);
DL_EXPORT int DL_STDCALL qvDefConfigParam(int id, int32_t value, const char *text);
DL_EXPORT int DL_STDCALL qvSetExtraData(int type, int32_t value, const char *text);
DL_EXPORT int DL_STDCALL qvParString(int number, char *text, int *length);
DL_EXPORT int DL_STDCALL qvDefString(int number, const char *text);

/* Library identity. */
DL_EXPORT int DL_STDCALL qvParLibVersion(int *major, int *minor, char *name);
DL_EXPORT int DL_STDCALL qvParLibBuild(int *build);
DL_EXPORT int DL_STDCALL qvParFiscal(int *fiscal);

/* Printer state: each flag 0 or 1. */
DL_EXPORT int DL_STDCALL qvStatMode(int *mode);
DL_EXPORT int DL_STDCALL qvStatDenom(int *value);
DL_EXPORT int DL_STDCALL qvStatShift(int *flag);
DL_EXPORT int DL_STDCALL qvStatReceipt(int *flag);
DL_EXPORT int DL_STDCALL qvStatDocument(int *flag);
DL_EXPORT int DL_STDCALL qvStatNoPaper(int *flag);
DL_EXPORT int DL_STDCALL qvStatCoverOpened(int *flag);
DL_EXPORT int DL_STDCALL qvStatNoPaperExt(int *flag);

/* Cancelling what is open; drawer and customer display. */
DL_EXPORT int DL_STDCALL qvStornoTicket(void);
DL_EXPORT int DL_STDCALL qvAnulujFakture(void);
DL_EXPORT int DL_STDCALL qvDefDrawer(int kind, int value);
DL_EXPORT int DL_STDCALL qvDefFiscalDisp(int kind, int value);
DL_EXPORT int DL_STDCALL qvDispConsumerLOGO(const char *text1, const char *text2);
DL_EXPORT int DL_STDCALL qvGetUFMFirmwareVersion(int size, char *text);

/* Capability queries with fixed answers. */
DL_EXPORT int DL_STDCALL qvParMaxShiftNo(int *value);
DL_EXPORT int DL_STDCALL qvNegTicket(int *value);
DL_EXPORT int DL_STDCALL qvejDumpNecessary(int *value);
DL_EXPORT int DL_STDCALL qvParPayment(int *value);
DL_EXPORT int DL_STDCALL qvParComment(int *value);
DL_EXPORT int DL_STDCALL qvParPaymentExt(int *value);
/* Not implemented (1): the counter's value, the payment's text and number are cleared (the last number
 * of qvGetPaymentExt set to -1) when every pointer is given. */
DL_EXPORT int DL_STDCALL qvDefCounter(int *value);
DL_EXPORT int DL_STDCALL qvGetPayment(char *text, int *number);
DL_EXPORT int DL_STDCALL qvGetPaymentExt(char *text1, char *text2, int *number1, int *number2);

/* Receipts, documents, reports, drawer, display and printer queries. */
DL_EXPORT int DL_STDCALL qvBeginShift(const char *header);
DL_EXPORT int DL_STDCALL qvBeginTicket(int32_t value);
DL_EXPORT int DL_STDCALL qvBeginInvoice(const char *buyer);
DL_EXPORT int DL_STDCALL qvBeginTicketInvoice(int32_t value, const char *buyer);
DL_EXPORT int DL_STDCALL qvLineTicket(int32_t lineNo, const char *name, char taxLetter, const char *unit, int32_t price, int32_t quantity, int32_t extra);
DL_EXPORT int DL_STDCALL qvStornoLineTicket(int32_t lineNo, const char *name, char taxLetter, const char *unit, int32_t price, int32_t quantity, int32_t extra);
DL_EXPORT int DL_STDCALL qvLineTicketExt(int32_t lineNo, const char *name, char taxLetter, const char *unit, int32_t price, int32_t quantity, int32_t extra);
DL_EXPORT int DL_STDCALL qvStornoLineTicketExt(int32_t lineNo, const char *name, char taxLetter, const char *unit, int32_t price, int32_t quantity, int32_t extra);
DL_EXPORT int DL_STDCALL qvSubtotal(int32_t amount);
DL_EXPORT int DL_STDCALL qvTicketPayment(int form, const char *text, int32_t amount);
DL_EXPORT int DL_STDCALL qvTicketPaymentExt(int form, const char *text, int32_t amount, int extra);
DL_EXPORT int DL_STDCALL qvShiftEnd(void);
DL_EXPORT int DL_STDCALL qvEndTicket(int32_t percent, int32_t discount, int32_t number, int32_t amount1, const char *text1, int32_t amount2, const char *text2, int32_t amount3, const char *text3, int32_t amount4, const char *text4, int32_t amount5, const char *text5, const char *further1, const char *further2);
DL_EXPORT int DL_STDCALL qvEndInvoice(int32_t percent, int32_t discount, int32_t number, int32_t amount1, const char *text1, int32_t amount2, const char *text2, int32_t amount3, const char *text3, int32_t amount4, const char *text4, int32_t amount5, const char *text5, const char *further1, const char *further2, const char *buyerNip, const char *receiptText);
DL_EXPORT int DL_STDCALL qvEndTicketExt(int32_t percent, int32_t discount, int32_t number, int32_t amount1, const char *text1, int form1, int32_t amount2, const char *text2, int form2, int32_t amount3, const char *text3, int form3, int32_t amount4, const char *text4, int32_t amount5, const char *text5, const char *further1, const char *further2, int barcodeFlag, const char *barcode, int loyaltyBlock, const char *loyaltyText);
DL_EXPORT int DL_STDCALL qvParPOS(int *till, int *cashier, int *nameLength, char *characters);
DL_EXPORT int DL_STDCALL qvParInvoice(int *a, int *b, int *c, int *d);
DL_EXPORT int DL_STDCALL qvParPLU(int *zero, int *width, char *characters);
DL_EXPORT int DL_STDCALL qvParHeader(int *one, int *lines, int *width, char *characters);
DL_EXPORT int DL_STDCALL qvParTicket(int *a, int *b);
DL_EXPORT int DL_STDCALL qvDefPOS(int till, int cashier, const char *name);
DL_EXPORT int DL_STDCALL qvDefTime(int hour, int minute);
DL_EXPORT int DL_STDCALL qvDefFooter(const char *text);
DL_EXPORT int DL_STDCALL qvDefFooterExt(const char *attributes, const char *text);
DL_EXPORT int DL_STDCALL qvParFooter(int *lines, int *width, char *characters);
DL_EXPORT int DL_STDCALL qvAddFooters(int type, const char *text);
DL_EXPORT int DL_STDCALL qvGetTaxExt(int *a, int *b, int *c, int *d, int *e, int *f, int *g);
DL_EXPORT int DL_STDCALL qvGetTax(int *a, int *b, int *c, int *d, int *e, int *f);
DL_EXPORT int DL_STDCALL qvDefTaxExt(int a, int b, int c, int d, int e, int f, int g);
DL_EXPORT int DL_STDCALL qvDefTax(int a, int b, int c, int d, int e, int f);
DL_EXPORT int DL_STDCALL qvParTaxExt(void);
DL_EXPORT int DL_STDCALL qvParTax(void);
DL_EXPORT int DL_STDCALL qvBgOrder(const char *a, const char *b);
DL_EXPORT int DL_STDCALL qvLineOrder(const char *a, const char *b, const char *c);
DL_EXPORT int DL_STDCALL qvEndOrder(void);
DL_EXPORT int DL_STDCALL qvBgCashierReport(const char *a, const char *b);
DL_EXPORT int DL_STDCALL qvLineCashierReport(int kind, const char *t1, const char *t2, const char *t3, const char *t4);
DL_EXPORT int DL_STDCALL qvEndCashierReport(void);
DL_EXPORT int DL_STDCALL qvBgShiftReport(const char *a, const char *b, const char *c, const char *d);
DL_EXPORT int DL_STDCALL qvLineShiftReport(int kind, const char *t1, const char *t2, const char *t3, const char *t4);
DL_EXPORT int DL_STDCALL qvEndShiftReport(void);
DL_EXPORT int DL_STDCALL qvPrVoid(void);
DL_EXPORT int DL_STDCALL qvPayOutExt(const char *a, const char *b, const char *c, const char *d);
DL_EXPORT int DL_STDCALL qvPrNonFiscalReceipt(int layout, const char *data);
DL_EXPORT int DL_STDCALL qvPrNonFiscalPrintout(const char *code, const char *text);
DL_EXPORT int DL_STDCALL qvParDrawer(int kind, char *name, int *count);
DL_EXPORT int DL_STDCALL qvDrawerOpen(int drawer);
DL_EXPORT int DL_STDCALL qvDrawerIsOpen(int drawer, int *state);
DL_EXPORT int DL_STDCALL qvDispSum(const char *text, int32_t amount);
DL_EXPORT int DL_STDCALL qvDispSummary(const char *text1, int32_t amount1, const char *text2, int32_t amount2);
/* The profile's customer display (kind 0): name, width, lines, the characters it shows (up to 224
 * bytes with the NUL), name suppression and a spare value; other kinds answer 1. */
DL_EXPORT int DL_STDCALL qvParFiscDisp(int kind, char *name, int *width, int *lines, char *characters,
                                       int *suppressNames, int *spare);
DL_EXPORT int DL_STDCALL qvDispTicketLine(const char *name, int unused, int32_t quantity, int32_t amount);

/* VAT invoices: start (22 arguments), lines (10 texts), end (33 texts), cancel; the paper state of the
 * two stations; the invoice payment record. On printers without their own invoice the layout is
 * printed page by page on single sheets (784: insert the next sheet and repeat the call). */
DL_EXPORT int DL_STDCALL qvFaktStart(int blankLines, int must0, int copyLabel, int linesPerPage, int must1,
                                     const char *number, const char *secondNumber, const char *place,
                                     const char *issueDate, const char *secondDate, const char *reference,
                                     const char *referenceSuffix, const char *seller, const char *sellerNip,
                                     const char *buyer, const char *buyerNip, const char *receiverSuffix,
                                     const char *additional, const char *paymentText, const char *dueDate,
                                     int paperWaitSeconds, int printWaitSeconds);
DL_EXPORT int DL_STDCALL qvFaktLinia(const char *item, const char *code, const char *unit, const char *quantity,
                                     const char *unitPrice, const char *netValue, const char *value,
                                     const char *taxLetter, const char *taxAmount, const char *unused);
DL_EXPORT int DL_STDCALL qvFaktKoniec(const char *t1, const char *t2, const char *t3, const char *t4,
                                      const char *t5, const char *t6, const char *t7, const char *t8,
                                      const char *t9, const char *t10, const char *t11, const char *t12,
                                      const char *t13, const char *t14, const char *t15, const char *t16,
                                      const char *t17, const char *t18, const char *t19, const char *t20,
                                      const char *t21, const char *t22, const char *t23, const char *t24,
                                      const char *t25, const char *t26, const char *t27, const char *t28,
                                      const char *t29, const char *t30, const char *t31, const char *t32,
                                      const char *t33);
DL_EXPORT int DL_STDCALL qvFaktPaper(int *a, int *b);
DL_EXPORT int DL_STDCALL qvInvoicePayment(const char *text1, const char *text2, int flag);
DL_EXPORT int DL_STDCALL qvParInvoicePayment(void);

/* Prepaid slips, game codes and lottery coupons (printers of the newer command set; others answer 1).
 * Date-times as YYYYMMDDhhmm, amounts in hundredths; a negative number is not printed. */
DL_EXPORT int DL_STDCALL qvParGameCode(void);
DL_EXPORT int DL_STDCALL qvParPrePaid_Voucher(void);
DL_EXPORT int DL_STDCALL qvParPrePaid_Voucher2(void);
DL_EXPORT int DL_STDCALL qvParPrePaid(void);
DL_EXPORT int DL_STDCALL qvParLottery(void);
DL_EXPORT int DL_STDCALL qvPrGameCode(int32_t number, int32_t amount, const char *textA, const char *textB,
                                      const char *textC, const char *freeText);
DL_EXPORT int DL_STDCALL qvPrPrePaid_Voucher2(int kind, const char *dateTime, const char *text3, const char *text4,
                                              int32_t number5, int32_t number6, int32_t number7, int32_t number8,
                                              int32_t amount, const char *text10, const char *text11,
                                              const char *text12, const char *text13, const char *text14,
                                              int32_t number15, const char *text16, const char *text17,
                                              const char *extra);
DL_EXPORT int DL_STDCALL qvPrPrePaid_Voucher(int kind, const char *dateTime, const char *text3, const char *text4,
                                             int32_t number5, int32_t number7, int32_t number8, int32_t amount,
                                             const char *text10, const char *text11, const char *text12,
                                             const char *text13, const char *text14, int32_t number15,
                                             const char *text16, const char *text17);
DL_EXPORT int DL_STDCALL qvPrPrePaid_SIMActivation(int kind, const char *dateTime, const char *text1,
                                                   const char *text2, int32_t number1, int32_t number2,
                                                   int32_t number3, const char *fields, int32_t value1,
                                                   int32_t value2, int32_t value3);
DL_EXPORT int DL_STDCALL qvPrPrePaid(int kind, int simKind, const char *dateTime, const char *text1,
                                     const char *text2, int32_t number1, int32_t number2, int32_t number3,
                                     const char *fields, int32_t value1, int32_t value2, int32_t value3);
DL_EXPORT int DL_STDCALL qvLottery(int kind, int32_t a, int32_t b, int32_t c, int32_t value1, int32_t value2);

/* The refund document (the host gives its payments between begin and end with qvTicketPayment) and
 * the packet slip (kind 0 order, else return). */
DL_EXPORT int DL_STDCALL qvParMaxLinesRefund(int *count);
DL_EXPORT int DL_STDCALL qvParRefund(void);
DL_EXPORT int DL_STDCALL qvBgRefund(const char *number, const char *cashier, const char *sum, const char *remark);
DL_EXPORT int DL_STDCALL qvLineRefund(const char *item, const char *amount, const char *value);
DL_EXPORT int DL_STDCALL qvEndRefund(void);
DL_EXPORT int DL_STDCALL qvParPacket(void);
DL_EXPORT int DL_STDCALL qvPrPacket(int kind, int unused, int32_t c, int32_t amount, const char *fields, int32_t a,
                                    int32_t b);

/* The loyalty-points slip (kind 1 sale points, 2 refund points, 3 balance, 4 reward) and the older
 * card slip whose texts the host formats (flags A and B, then sixteen texts). */
DL_EXPORT int DL_STDCALL qvPrLoyalty(int32_t unused1, int32_t kind, const char *heading, int32_t number07,
                                     int32_t fourColumns, int32_t number08, const char *text11, int32_t marker,
                                     const char *customer, int32_t points, int32_t requested, int32_t showBalance,
                                     int32_t balance, int32_t unused14, int32_t unused15);
DL_EXPORT int DL_STDCALL qvPrVISA(int flagA, int flagB, const char *t3, const char *t4, const char *t5, const char *t6,
                                  const char *t7, const char *t8, const char *t9, const char *t10, const char *t11,
                                  const char *t12, const char *t13, const char *t14, const char *t15,
                                  const char *t16, const char *t17, const char *t18);

/* The card transaction slip (40 arguments), the reversal slip (25) and the extended reversal slip with
 * its DCC amounts (32), on the card-slip form the printer holds; the last argument is the key list
 * (TID, MID, CTLS, CTLSAMOUNT, DCCDECIMALPOINT, IKO, PANSEQ). */
DL_EXPORT int DL_STDCALL qvPrEFT_Transaction(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, const char *a6, const char *a7, const char *a8, int32_t a9, int32_t a10, int32_t a11, int32_t a12, int32_t a13, const char *a14, const char *a15, const char *a16, int32_t a17, const char *a18, const char *a19, int32_t a20, int32_t a21, int32_t a22, int32_t a23, int32_t a24, const char *a25, int32_t a26, int32_t a27, int32_t a28, int32_t a29, int32_t a30, const char *a31, int32_t a32, int32_t a33, const char *a34, int32_t a35, const char *a36, const char *a37, const char *a38, const char *a39, const char *a40);
DL_EXPORT int DL_STDCALL qvPrEFT_Reversal(int32_t r1, int32_t r2, int32_t r3, int32_t r4, int32_t r5, const char *r6, const char *r7, const char *r8, int32_t r9, int32_t r10, int32_t r11, int32_t r12, int32_t r13, const char *r14, const char *r15, const char *r16, int32_t r17, const char *r18, int32_t r19, int32_t r20, const char *r21, int32_t r22, int32_t r23, const char *r24, const char *r25);
DL_EXPORT int DL_STDCALL qvPrEFT_Reversal_Ext(int32_t r1, int32_t r2, int32_t r3, int32_t r4, int32_t r5, const char *r6, const char *r7, const char *r8, int32_t r9, int32_t r10, int32_t r11, int32_t r12, int32_t r13, const char *r14, const char *r15, const char *r16, int32_t r17, const char *r18, int32_t r19, int32_t r20, int32_t r21, int32_t r22, const char *r23, int32_t r24, int32_t r25, int32_t r26, int32_t r27, const char *r28, int32_t r29, int32_t r30, const char *r31, const char *r32);

/* The e-cash confirmation (31 arguments) and, by its first argument, the e-cash confirmation (1, 2) or
 * the bill-payment confirmation (3) of qvPr_eCash2 (36 arguments); other variants answer 1. */
DL_EXPORT int DL_STDCALL qvPr_eCash_(int32_t e1, int32_t e2, const char *e3, const char *e4, const char *e5, int32_t e6, int32_t e7, int32_t e8, int32_t e9, int32_t e10, int32_t e11, int32_t e12, const char *e13, const char *e14, const char *e15, const char *e16, const char *e17, const char *e18, const char *e19, const char *e20, int32_t e21, int32_t e22, int32_t e23, int32_t e24, int32_t e25, int32_t e26, const char *e27, int32_t e28, int32_t e29, int32_t e30, const char *e31);
DL_EXPORT int DL_STDCALL qvPr_eCash2(int32_t c1, int32_t c2, int32_t c3, int32_t c4, int32_t c5, const char *c6, const char *c7, const char *c8, int32_t c9, int32_t c10, int32_t c11, int32_t c12, int32_t c13, int32_t c14, int32_t c15, const char *c16, const char *c17, const char *c18, const char *c19, const char *c20, const char *c21, const char *c22, const char *c23, const char *c24, int32_t c25, int32_t c26, int32_t c27, int32_t c28, int32_t c29, int32_t c30, int32_t c31, const char *c32, int32_t c33, int32_t c34, int32_t c35, const char *c36);

/* The receipt header: LF-separated line texts (up to 56 each) and formats (up to 10 each: 'd', 'h',
 * 'w' or 'b' print attribute, half width for 'd' and 'w'; 'c', 'r' or 'l' alignment); 777 while a day
 * is open. */
DL_EXPORT int DL_STDCALL qvDefHeader(const char *format, const char *text);
/* The second currency beside the receipt totals: name (up to 51) and rate. */
DL_EXPORT int DL_STDCALL qvSecondCurrency(const char *name, int32_t rate);
DL_EXPORT int DL_STDCALL qvGetTime(int *hour, int *minute);
DL_EXPORT int DL_STDCALL qvGetDate(int *year, int *month, int *day);
DL_EXPORT int DL_STDCALL qvGetVersion(int *major, int *minor);
DL_EXPORT int DL_STDCALL qvGetLastTicketNo(int *number);
DL_EXPORT int DL_STDCALL qvGetLastInvoiceNo(int *number);
DL_EXPORT int DL_STDCALL qvPrDetailReport(int fromYear, int fromMonth, int fromDay, int toYear, int toMonth, int toDay);
DL_EXPORT int DL_STDCALL qvPrGlobalReport(int fromYear, int fromMonth, int fromDay, int toYear, int toMonth, int toDay);
DL_EXPORT int DL_STDCALL qvPrNrReport(int first, int last);
DL_EXPORT int DL_STDCALL qvGetLastDay(int *dayNumber);
DL_EXPORT int DL_STDCALL qvGetFiscalRecRange(int fromYear, int fromMonth, int fromDay, int fromHour, int fromMinute, int toYear, int toMonth, int toDay, int toHour, int toMinute, int *first, int *last);
DL_EXPORT int DL_STDCALL qvGetFiscalRec(int index, int *status, int *dayNumber, int *year, int *month, int *day, int *hour, int *minute, int *numberField, int *total1, int *total2, int *total3, int *total4, int *total5, int *total6, int *total7, int *total8, int *counter1, int *total9, int *counter2);
DL_EXPORT int DL_STDCALL qvGetTaxRec(int n, int *status, int *rate1, int *rate2, int *rate3, int *rate4, int *rate5, int *rate6);
DL_EXPORT int DL_STDCALL qvGetFreeRec(int *count);
DL_EXPORT int DL_STDCALL qvShiftEndForce(void);
DL_EXPORT int DL_STDCALL qvGetPropertyValue(int property, int *number, int size, char *text);
DL_EXPORT int DL_STDCALL qvGetCounter(const char *name, int *value);
DL_EXPORT int DL_STDCALL qvPrPayIn(const char *fields, const char *a, const char *b, const char *c);
DL_EXPORT int DL_STDCALL qvPrPayOut(const char *fields, const char *a, const char *b, const char *c);
DL_EXPORT int DL_STDCALL qvParPayIn2(void);
DL_EXPORT int DL_STDCALL qvParPayOut2(void);
DL_EXPORT int DL_STDCALL qvPrPayIn2(const char *fields, const char *cashier, const char *title, const char *payer, const char *amount);
DL_EXPORT int DL_STDCALL qvPrPayOut2(const char *fields, const char *cashier, const char *title, const char *payer, const char *amount);
DL_EXPORT int DL_STDCALL qvParPayOutExt(void);
DL_EXPORT int DL_STDCALL qvParReceipt(void);
DL_EXPORT int DL_STDCALL qvReceipt(const char *a, const char *b, const char *c, const char *price, int flag);
DL_EXPORT int DL_STDCALL qvParOrder(void);
DL_EXPORT int DL_STDCALL qvParReturn(void);
DL_EXPORT int DL_STDCALL qvParReturn2(void);
DL_EXPORT int DL_STDCALL qvParCashierReport(void);
DL_EXPORT int DL_STDCALL qvParShiftReport(void);
DL_EXPORT int DL_STDCALL qvParMaxLinesReturn(int *count);
DL_EXPORT int DL_STDCALL qvBgReturn(const char *number, const char *cashier, const char *total);
DL_EXPORT int DL_STDCALL qvBgReturn2(const char *number, const char *cashier, const char *total, const char *keyValues);
DL_EXPORT int DL_STDCALL qvLineReturn(const char *name, const char *quantity, const char *value);
DL_EXPORT int DL_STDCALL qvLineReturnExt(int unused1, const char *name, int unused2, const char *unit, int32_t price, int32_t quantity, int32_t value);
DL_EXPORT int DL_STDCALL qvEndReturn(void);
DL_EXPORT int DL_STDCALL qvParNonFiscalReceipt(void);
DL_EXPORT int DL_STDCALL qvBgNonFiscalReceipt(int kind, const char *text);
DL_EXPORT int DL_STDCALL qvLineNonFiscalReceipt(const char *text);
DL_EXPORT int DL_STDCALL qvEndNonFiscalReceipt(const char *text);
DL_EXPORT int DL_STDCALL qvParNonFiscalReceipt2(int *width);
DL_EXPORT int DL_STDCALL qvBgNonFiscalReceipt2(void);
DL_EXPORT int DL_STDCALL qvLineNonFiscalReceipt2(const char *text);
DL_EXPORT int DL_STDCALL qvEndNonFiscalReceipt2(void);
DL_EXPORT int DL_STDCALL qvStatFreePrintEnabled(void);
DL_EXPORT int DL_STDCALL qvStatFreePrintSlipEnabled(void);
DL_EXPORT int DL_STDCALL qvFreePrintInit(void);
DL_EXPORT int DL_STDCALL qvFreePrintLine(const char *text);
DL_EXPORT int DL_STDCALL qvFreePrintEnd(void);
DL_EXPORT int DL_STDCALL qvFreePrintVoid(void);
DL_EXPORT int DL_STDCALL qvFreePrintSlipInit(void);
DL_EXPORT int DL_STDCALL qvFreePrintSlipLine(const char *text);
DL_EXPORT int DL_STDCALL qvFreePrintSlipEnd(void);
DL_EXPORT int DL_STDCALL qvDefGraphics(int number, const char *path);
DL_EXPORT int DL_STDCALL qvParPrintBarCode(void);
DL_EXPORT int DL_STDCALL qvGetFirmwareVersion(int *minor, int *build);
DL_EXPORT int DL_STDCALL qvGetCoefficient(int *first, int *second);
DL_EXPORT int DL_STDCALL qvGetSerNo(char *text);
DL_EXPORT int DL_STDCALL qvGetNip(char *text);
DL_EXPORT int DL_STDCALL qvGetFPError(int *number, int size, char *text);
DL_EXPORT int DL_STDCALL qvPrintBarCode(char type1, char symbology, char type3, int height, int width, const char *data);

/* Capability queries that depend on the printer: 0 offered, -3 not (the card slip by the wide-footer
 * bit; the fiscal-memory reads on printers of the newer command set other than family FY; the forced
 * day end by the edition "FVA..."; the report by numbers not on model 31). */
DL_EXPORT int DL_STDCALL qvParVISA(void);
DL_EXPORT int DL_STDCALL qvParGetFiscalRecRange(void);
DL_EXPORT int DL_STDCALL qvParGetFiscalRec(void);
DL_EXPORT int DL_STDCALL qvParGetTaxRec(void);
DL_EXPORT int DL_STDCALL qvParGetFreeRec(void);
DL_EXPORT int DL_STDCALL qvParShiftEndForce(void);
DL_EXPORT int DL_STDCALL qvParNrReport(void);
/* The slip printout: not implemented (1), it only writes its function-log line. */
DL_EXPORT int DL_STDCALL qvFreePrintSlipVoid(void);

/* Fixed answers: these talk to no printer, write no log line and read none of their arguments. Where
 * the printer's API gives only the count of an argument list, its arguments are declared as 32-bit
 * words; the others take none here. */
/* Not offered: -3. */
DL_EXPORT int DL_STDCALL qvParCounter(void);
DL_EXPORT int DL_STDCALL qvParDefPLU(void);
DL_EXPORT int DL_STDCALL qvParDefAllPLU(void);
DL_EXPORT int DL_STDCALL qvParPrBeTaxCode(void);
DL_EXPORT int DL_STDCALL qvParPrBeItemNo(void);
DL_EXPORT int DL_STDCALL qvParPrState(void);
DL_EXPORT int DL_STDCALL qvParPrChangeItem(void);
DL_EXPORT int DL_STDCALL qvParImage(void);
DL_EXPORT int DL_STDCALL qvParXReport(void);
DL_EXPORT int DL_STDCALL qvParTrainingMode(void);
DL_EXPORT int DL_STDCALL qvParMonthlyReport(void);
DL_EXPORT int DL_STDCALL qvParReprintLastReceipt(void);
DL_EXPORT int DL_STDCALL qvParNrGlobalReport(void);
DL_EXPORT int DL_STDCALL qvParFullReport(void);
DL_EXPORT int DL_STDCALL qvParSummaryReport(void);
DL_EXPORT int DL_STDCALL qvejParDump(void);
DL_EXPORT int DL_STDCALL qvParFeedLine(void);
/* Offered: 0. */
DL_EXPORT int DL_STDCALL qvParTime(void);
DL_EXPORT int DL_STDCALL qvParTicketPayment(void);
DL_EXPORT int DL_STDCALL qvParTicketPaymentExt(void);
DL_EXPORT int DL_STDCALL qvParEndTicketExt(void);
DL_EXPORT int DL_STDCALL qvParConfigParam(void);
DL_EXPORT int DL_STDCALL qvParLineTicketExt(void);
DL_EXPORT int DL_STDCALL qvParStornoLineTicketExt(void);
DL_EXPORT int DL_STDCALL qvParPayIn(void);
DL_EXPORT int DL_STDCALL qvParPayOut(void);
DL_EXPORT int DL_STDCALL qvParLineReturnExt(void);
DL_EXPORT int DL_STDCALL qvParEFT(void);
DL_EXPORT int DL_STDCALL qvPar_eCash(void);
DL_EXPORT int DL_STDCALL qvParLoyalty(void);
DL_EXPORT int DL_STDCALL qvPar_eCash2(void);
DL_EXPORT int DL_STDCALL qvParNonFiscalPrintout(void);
DL_EXPORT int DL_STDCALL qvParExtraData(void);
DL_EXPORT int DL_STDCALL qvDispStop(int value);
/* Not implemented: 1. */
DL_EXPORT int DL_STDCALL qvBeDefPLU(void);
DL_EXPORT int DL_STDCALL qvBeDefAllPLU(void);
DL_EXPORT int DL_STDCALL qvEndDefPLU(void);
DL_EXPORT int DL_STDCALL qvPrEnd(void);
DL_EXPORT int DL_STDCALL qvPrChangeItem(void);
DL_EXPORT int DL_STDCALL qvPrintXReport(void);
DL_EXPORT int DL_STDCALL qvPrintMonthlyReport(void);
DL_EXPORT int DL_STDCALL qvReprintLastReceipt(void);
DL_EXPORT int DL_STDCALL qvPrFullReport(void);
DL_EXPORT int DL_STDCALL qvPrSummaryReport(void);
DL_EXPORT int DL_STDCALL qvejCancelDump(void);
DL_EXPORT int DL_STDCALL qvPrBeTaxCode(void);
DL_EXPORT int DL_STDCALL qvPrintComment(void);
DL_EXPORT int DL_STDCALL qvSetTrainingMode(void);
DL_EXPORT int DL_STDCALL qvFeedLine(void);
DL_EXPORT int DL_STDCALL Greece_PrintComment(void);
DL_EXPORT int DL_STDCALL qvejStartDump(void);
DL_EXPORT int DL_STDCALL qvejEndDump(void);
DL_EXPORT int DL_STDCALL qvejSha(void);
DL_EXPORT int DL_STDCALL qvGetLastDayTotal(void);
DL_EXPORT int DL_STDCALL qvPrBeItemNo(void);
DL_EXPORT int DL_STDCALL qvDisplayText(void);
DL_EXPORT int DL_STDCALL qvPrNrGlobalReport(void);
DL_EXPORT int DL_STDCALL Greece_SetFootnote(void);
DL_EXPORT int DL_STDCALL qvejDump(void);
DL_EXPORT int DL_STDCALL qvejStat(void);
DL_EXPORT int DL_STDCALL qvDefPLU(void);
DL_EXPORT int DL_STDCALL qvPrItem(void);
DL_EXPORT int DL_STDCALL qvSetPayment(void);
DL_EXPORT int DL_STDCALL qvejInitDump(void);
DL_EXPORT int DL_STDCALL qvejDumpStat(void);
DL_EXPORT int DL_STDCALL qvSetPaymentExt(void);
DL_EXPORT int DL_STDCALL qvPrintImage(void);
DL_EXPORT int DL_STDCALL qvPrState(void);
DL_EXPORT int DL_STDCALL qvKasaWalutowa(int32_t w1, int32_t w2, int32_t w3, int32_t w4, int32_t w5, int32_t w6,
                                        int32_t w7, int32_t w8, int32_t w9, int32_t w10);
DL_EXPORT int DL_STDCALL qvAptLineTicket(int32_t w1, int32_t w2, int32_t w3, int32_t w4, int32_t w5, int32_t w6,
                                         int32_t w7, int32_t w8, int32_t w9, int32_t w10, int32_t w11);
/* The customer display's non-fiscal part (17 values): there is none. */
DL_EXPORT int DL_STDCALL qvDefNFiscalDisp(int32_t w1, int32_t w2, int32_t w3, int32_t w4, int32_t w5, int32_t w6,
                                          int32_t w7, int32_t w8, int32_t w9, int32_t w10, int32_t w11, int32_t w12,
                                          int32_t w13, int32_t w14, int32_t w15, int32_t w16, int32_t w17);
/* The older e-cash confirmation, with the arguments of qvPr_eCash_. */
DL_EXPORT int DL_STDCALL qvPr_eCash(int32_t e1, int32_t e2, const char *e3, const char *e4, const char *e5, int32_t e6, int32_t e7, int32_t e8, int32_t e9, int32_t e10, int32_t e11, int32_t e12, const char *e13, const char *e14, const char *e15, const char *e16, const char *e17, const char *e18, const char *e19, const char *e20, int32_t e21, int32_t e22, int32_t e23, int32_t e24, int32_t e25, int32_t e26, const char *e27, int32_t e28, int32_t e29, int32_t e30, const char *e31);

#ifdef __cplusplus
}
#endif

#endif /* QUORRA_H */
