// The error table of the Shamal printers. The Giga and Dravo printers number their errors the same
// way, so the table lives in the core, where their protocols reach it without the Shamal framing.
//
// Codes: a printer error number n reaches the job as 1000 + n and reads through the status texts;
// the raw numbers 101-210 have texts of their own; everything else reads through the shared table of
// the protocol base (link texts for negative codes).
#pragma once

#include <string>

// The text of a job error code (Windows-1250).
std::string ShamalErrorText(int code);
// The text of printer status error n (1-255); "Nieokreślony błąd" beyond 16.
std::string ShamalStatusErrorText(int n);
