#pragma once
// The remote of the hosts' tests and the demos: the length of its input reports, and the
// signature a press is learned as from the bytes it sends (the device delivers whole
// reports, padded with zeros).
#include <cstdint>
#include <vector>

#include "engine/kwcrc.h"

constexpr unsigned short ReportLength = 4;

inline uint32_t SignatureOf(std::vector<uint8_t> report) {
    report.resize(ReportLength, 0);
    return UpdateSignature(report.data(), report.size(), SignatureNone);
}
