// libquorra as a host loads it: dlopen and the exports by name. Every QuorraLibrary is a fresh copy of
// the library file (a private copy in the test's temporary folder), so that each test starts with a
// process that never started a session: the library keeps one session per loaded copy.
#pragma once

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "private_temp_folder.h"
#include "quorra.h"

// The loaded copy, made before the functions are looked up.
class QuorraCopy {
protected:
    // Copies the library file at `path` to a new numbered file in the test's temporary folder and
    // opens that copy. dlopen returns the already-loaded object when given a file it has already
    // loaded, so a separate file is what gives each instance its own library state. copy_file
    // without an error_code throws std::filesystem::filesystem_error when the copy fails, and a
    // failed dlopen leaves m_handle null, which Loaded() reports.
    explicit QuorraCopy(const char* path) {
        // The static counter lives for the whole process, so the first copy is "libquorra-1.so",
        // the second "libquorra-2.so", and so on; overwrite_existing replaces a file already under
        // that name instead of throwing.
        static int copies = 0;
        m_copy = TestTempFolder() + "/libquorra-" + std::to_string(++copies) + ".so";
        std::filesystem::copy_file(path, m_copy, std::filesystem::copy_options::overwrite_existing);
        // RTLD_NOW resolves every undefined symbol at load time, so an unresolved dependency makes
        // this call fail rather than a later export call. RTLD_LOCAL keeps the copy's symbols out
        // of the global scope, so a later copy does not bind to an earlier copy's definitions.
        m_handle = dlopen(m_copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    // Protected and non-virtual because the class is used only as a base; closing the handle is
    // left to QuorraLibrary's destructor.
    ~QuorraCopy() = default;
    std::string m_copy;
    void* m_handle = nullptr;
};

// The copy is a base class because bases are initialised before members: the QV_FN members below
// call Fn from their default initialisers and need m_handle set by then. Private inheritance keeps
// m_copy and m_handle out of the public interface.
class QuorraLibrary : private QuorraCopy {
public:
    explicit QuorraLibrary(const char* path) : QuorraCopy(path) {}
    ~QuorraLibrary() {
        // Only a handle that actually opened is closed; after this every function pointer taken
        // from this object dangles.
        if (m_handle) dlclose(m_handle);
    }
    // Copying is deleted because two objects sharing one handle would both call dlclose on it.
    QuorraLibrary(const QuorraLibrary&) = delete;
    QuorraLibrary& operator=(const QuorraLibrary&) = delete;

    bool Loaded() const { return m_handle != nullptr; }
    // Returns null both when the copy failed to load and when dlsym finds no export of that name.
    void* Symbol(const char* name) const { return m_handle ? dlsym(m_handle, name) : nullptr; }
    template <class F>
    F* Fn(const char* name) const {
        // F is the function type itself, not a pointer; the cast from dlsym's void* is the
        // conversion POSIX permits, so F must match the export's real signature.
        return reinterpret_cast<F*>(Symbol(name));
    }

// Declares a member named like the export and typed as a pointer to the global declaration from
// quorra.h; the `::` picks the global name, not the member being declared. The member is
// initialised by looking the name up in this copy, and an export absent from the copy leaves its
// member null. Members are initialised in this declaration order.
#define QV_FN(name) decltype(&::name) name = Fn<std::remove_pointer_t<decltype(&::name)>>(#name)
    // Exports not listed here are reached through Fn by name, as the invoice and footer tests do.
    QV_FN(qvStart);
    QV_FN(qvStart4);
    QV_FN(qvStop);
    QV_FN(qvAnyCommand);
    QV_FN(qvError);
    QV_FN(qvParMessage);
    QV_FN(qvSetAsyncMsgFuncPointer);
    QV_FN(qvSetPowerStatusFuncPointer);
    QV_FN(qvSetDebugLevel);
    QV_FN(qvDefConfigParam);
    QV_FN(qvSetExtraData);
    QV_FN(qvParString);
    QV_FN(qvDefString);
    QV_FN(qvParLibVersion);
    QV_FN(qvStatMode);
    QV_FN(qvStatShift);
    QV_FN(qvStatReceipt);
    QV_FN(qvStatDocument);
    QV_FN(qvStatNoPaper);
    QV_FN(qvStatCoverOpened);
    QV_FN(qvStatNoPaperExt);
    QV_FN(qvStornoTicket);
    QV_FN(qvDefDrawer);
    QV_FN(qvDefFiscalDisp);
    QV_FN(qvDispConsumerLOGO);
    QV_FN(qvGetUFMFirmwareVersion);
    QV_FN(qvParMaxShiftNo);
    QV_FN(qvParPayment);
    QV_FN(qvBeginShift);
    QV_FN(qvBeginTicket);
    QV_FN(qvLineTicket);
    QV_FN(qvStornoLineTicket);
    QV_FN(qvLineTicketExt);
    QV_FN(qvStornoLineTicketExt);
    QV_FN(qvSubtotal);
    QV_FN(qvTicketPayment);
    QV_FN(qvEndTicket);
    QV_FN(qvEndTicketExt);
    QV_FN(qvParPrintBarCode);
    QV_FN(qvGetVersion);
    QV_FN(qvGetFirmwareVersion);
    QV_FN(qvGetCoefficient);
    QV_FN(qvGetSerNo);
    QV_FN(qvGetNip);
    QV_FN(qvGetCounter);
    QV_FN(qvGetFPError);
    QV_FN(qvGetPropertyValue);
    QV_FN(qvShiftEnd);
    QV_FN(qvDefPOS);
    QV_FN(qvDefTime);
    QV_FN(qvDefFooter);
    QV_FN(qvGetTaxExt);
    QV_FN(qvDefTax);
    QV_FN(qvDefTaxExt);
    QV_FN(qvParTaxExt);
    QV_FN(qvPrDetailReport);
    QV_FN(qvPrNrReport);
    QV_FN(qvGetLastDay);
    QV_FN(qvGetFreeRec);
    QV_FN(qvGetFiscalRec);
    QV_FN(qvGetFiscalRecRange);
    QV_FN(qvGetTaxRec);
    QV_FN(qvGetTime);
    QV_FN(qvParPLU);
    QV_FN(qvParHeader);
    QV_FN(qvGetDate);
    QV_FN(qvGetLastTicketNo);
    QV_FN(qvParDrawer);
    QV_FN(qvDrawerOpen);
    QV_FN(qvDrawerIsOpen);
    QV_FN(qvParFiscDisp);
    QV_FN(qvDispTicketLine);
    QV_FN(qvDispSum);
    QV_FN(qvDispSummary);
    QV_FN(qvDefHeader);
    QV_FN(qvSecondCurrency);
    QV_FN(qvPrintBarCode);
    QV_FN(qvFaktStart);
    QV_FN(qvFaktLinia);
    QV_FN(qvFaktKoniec);
    QV_FN(qvFaktPaper);
    QV_FN(qvAnulujFakture);
    QV_FN(qvInvoicePayment);
    QV_FN(qvParInvoicePayment);
    QV_FN(qvParLottery);
    QV_FN(qvPrGameCode);
    QV_FN(qvPrPrePaid_Voucher2);
    QV_FN(qvPrPrePaid_Voucher);
    QV_FN(qvPrPrePaid_SIMActivation);
    QV_FN(qvPrPrePaid);
    QV_FN(qvLottery);
    QV_FN(qvBgRefund);
    QV_FN(qvLineRefund);
    QV_FN(qvEndRefund);
    QV_FN(qvParPacket);
    QV_FN(qvPrPacket);
    QV_FN(qvPrLoyalty);
    QV_FN(qvPrVISA);
    QV_FN(qvPrEFT_Transaction);
    QV_FN(qvPrEFT_Reversal);
    QV_FN(qvPrEFT_Reversal_Ext);
    QV_FN(qvPr_eCash_);
    QV_FN(qvPr_eCash2);
    QV_FN(qvGetLastInvoiceNo);
    QV_FN(qvPrVoid);
    QV_FN(qvPrNonFiscalPrintout);
    QV_FN(qvPrNonFiscalReceipt);
    QV_FN(qvBgOrder);
    QV_FN(qvLineOrder);
    QV_FN(qvEndOrder);
    QV_FN(qvBgCashierReport);
    QV_FN(qvLineCashierReport);
    QV_FN(qvEndCashierReport);
    QV_FN(qvBgShiftReport);
    QV_FN(qvLineShiftReport);
    QV_FN(qvEndShiftReport);
    QV_FN(qvPayOutExt);
    QV_FN(qvBgReturn2);
    QV_FN(qvLineReturn);
    QV_FN(qvEndReturn);
    QV_FN(qvBgNonFiscalReceipt);
    QV_FN(qvLineNonFiscalReceipt);
    QV_FN(qvEndNonFiscalReceipt);
    QV_FN(qvParNonFiscalReceipt2);
    QV_FN(qvBgNonFiscalReceipt2);
    QV_FN(qvLineNonFiscalReceipt2);
    QV_FN(qvEndNonFiscalReceipt2);
    QV_FN(qvStatFreePrintEnabled);
    QV_FN(qvFreePrintInit);
    QV_FN(qvPrPayIn);
    QV_FN(qvPrPayOut);
    QV_FN(qvPrPayIn2);
    QV_FN(qvParPayIn2);
#undef QV_FN
};
