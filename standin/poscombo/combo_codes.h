// The codes the stand-in library gives back (their texts belong to the host's table).
#pragma once

namespace combo {

// Zero is success. Codes from 0x10000 up are the ones the library returns from its own handle,
// value, buffer and state checks, and they lie above every lower code here.
enum Code : int {
    kDone = 0,
    kCannotOpen = 5,
    kCommError = 8,
    kPortSettings = 11,
    kPortBusy = 12,
    kPortNotFound = 13,
    kBadBaudrate = 14,
    kBadDataBits = 15,
    kBadParity = 16,
    kBadStopBits = 17,
    kBadHandshake = 18,
    kNetInterrupted = 48,
    kNetAddressInvalid = 53,
    kNetDown = 54,
    kNetUnreachable = 55,
    kNetAbortedHere = 57,
    kNetResetByPeer = 58,
    kNetTimedOut = 59,
    kNetRefused = 60,
    kNetHostUnreachable = 62,
    kNetHostNotFound = 63,
    kAlreadyDone = 0x10000,
    kNoData = 0x10001,
    kBadValue = 0x10002,
    kTimedOut = 0x10003,
    kInProgress = 0x10004,
    kBadHandle = 0x10006,
    kBufferTooSmall = 0x10007,
    kOutOfRange = 0x10008,
    kBadMode = 0x10009,
    // A posted request gets kCancelled when its device is closed or the request is destroyed.
    kCancelled = 0x1000A,
};

}  // namespace combo
