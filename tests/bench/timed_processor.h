#pragma once
// The benchmarks' engine: it notes when its command came, which command and how many,
// and signals Done at each.
#include <windows.h>

#include <cstdint>

#include "engine/hidprocessor.h"
#include "rtl/win32/handle.h"
#include "tests/bench/bench_clock.h"

class TTimedProcessor : public THidProcessor {
public:
    void DoCommand(TActionCode code) override {
        CommandTime = Now();
        LastCode = code;
        ++Commands;
        SetEvent(Done.get());
    }
    TUniqueEvent Done{CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    int64_t CommandTime = 0;
    TActionCode LastCode = 0;
    int Commands = 0;
};
