// The printer exports of a loaded libnorrat, bound by name as a host binds them. A null library
// leaves every pointer null (a fixture that loads later assigns a bound copy).
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "norrat.h"

// Holds one function pointer for each FPrn export, each typed from its declaration in norrat.h so
// that calls through it use the declared signature.
struct Norrat {
    explicit Norrat(void* library) : handle(library) {
        Bind(FPrnCreate, "FPrnCreate");
        Bind(FPrnOpenBill, "FPrnOpenBill");
        Bind(FPrnPrintItem, "FPrnPrintItem");
        Bind(FPrnEndBill, "FPrnEndBill");
        Bind(FPrnPrintBill, "FPrnPrintBill");
        Bind(FPrnCancelBill, "FPrnCancelBill");
        Bind(FPrnCheckPLU, "FPrnCheckPLU");
        Bind(FPrnReadStatus, "FPrnReadStatus");
        Bind(FPrnReadVAT, "FPrnReadVAT");
        Bind(FPrnReport, "FPrnReport");
        Bind(FPrnPrintNoFisc, "FPrnPrintNoFisc");
        Bind(FPrnOpenDrawer, "FPrnOpenDrawer");
        Bind(FPrnPgm, "FPrnPgm");
        Bind(FPrnToDo, "FPrnToDo");
        Bind(FPrnIsDone, "FPrnIsDone");
        Bind(FPrnError, "FPrnError");
        Bind(FPrnErrMsg, "FPrnErrMsg");
        Bind(FPrnBreakJob, "FPrnBreakJob");
    }
    // With a null handle the pointer is simply nulled with no failure. With a loaded library, a
    // missing symbol records a non-fatal test failure and leaves the pointer null, so the test
    // goes on and must not call it.
    template <class F>
    void Bind(F*& f, const char* name) {
        f = handle ? reinterpret_cast<F*>(dlsym(handle, name)) : nullptr;
        if (handle && !f) ADD_FAILURE() << "missing export " << name;
    }
    void* handle;
    // decltype of the declared function's address keeps each pointer's type in step with the
    // header. The pointers have no initializer, so the constructor's Bind calls must set every one
    // of them.
    decltype(&::FPrnCreate) FPrnCreate;
    decltype(&::FPrnOpenBill) FPrnOpenBill;
    decltype(&::FPrnPrintItem) FPrnPrintItem;
    decltype(&::FPrnEndBill) FPrnEndBill;
    decltype(&::FPrnPrintBill) FPrnPrintBill;
    decltype(&::FPrnCancelBill) FPrnCancelBill;
    decltype(&::FPrnCheckPLU) FPrnCheckPLU;
    decltype(&::FPrnReadStatus) FPrnReadStatus;
    decltype(&::FPrnReadVAT) FPrnReadVAT;
    decltype(&::FPrnReport) FPrnReport;
    decltype(&::FPrnPrintNoFisc) FPrnPrintNoFisc;
    decltype(&::FPrnOpenDrawer) FPrnOpenDrawer;
    decltype(&::FPrnPgm) FPrnPgm;
    decltype(&::FPrnToDo) FPrnToDo;
    decltype(&::FPrnIsDone) FPrnIsDone;
    decltype(&::FPrnError) FPrnError;
    decltype(&::FPrnErrMsg) FPrnErrMsg;
    decltype(&::FPrnBreakJob) FPrnBreakJob;
};
