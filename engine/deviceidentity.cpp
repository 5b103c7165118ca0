#include "engine/deviceidentity.h"

#include <algorithm>

#include "rtl/format.h"

namespace {
// Text fields: '%', ',' and control characters as %XX, so that the value stays one line
// of one meaning whatever a device reports.
void AppendEscaped(std::string& out, const std::string& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '%' || c == ',') {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += c;
        }
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool Unescape(std::string_view text, std::string& out) {
    out.clear();
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '%') {
            out += text[k];
            continue;
        }
        if (k + 2 >= text.size()) return false;
        const int high = HexDigit(text[k + 1]), low = HexDigit(text[k + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        k += 2;
    }
    return true;
}

bool Hex16(std::string_view text, uint16_t& value) {
    if (text.size() != 4) return false;
    unsigned v = 0;
    for (const char c : text) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    value = static_cast<uint16_t>(v);
    return true;
}

std::vector<std::string_view> Fields(std::string_view text) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        fields.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) return fields;
        start = comma + 1;
    }
}
}  // namespace

std::string THidDeviceIdentity::AsText() const {
    char numbers[48];
    FormatTo(numbers, sizeof numbers, "%04X,%04X,%04X,%04X,%04X,%d,", VendorID, ProductID, Version, UsagePage,
                  Usage, Ordinal);
    std::string text = numbers;
    AppendEscaped(text, Serial);
    text += ',';
    AppendEscaped(text, Path);
    text += ',';
    AppendEscaped(text, Product);
    return text;
}

bool THidDeviceIdentity::SetAsText(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    const std::vector<std::string_view> fields = Fields(text);
    if (fields.size() != 9) return false;
    THidDeviceIdentity read;
    if (!Hex16(fields[0], read.VendorID) || !Hex16(fields[1], read.ProductID) || !Hex16(fields[2], read.Version) ||
        !Hex16(fields[3], read.UsagePage) || !Hex16(fields[4], read.Usage))
        return false;
    if (fields[5].empty() || fields[5].size() > 4) return false;
    int ordinal = 0;
    for (const char c : fields[5]) {
        if (c < '0' || c > '9') return false;
        ordinal = ordinal * 10 + (c - '0');
    }
    read.Ordinal = ordinal;
    if (!Unescape(fields[6], read.Serial) || !Unescape(fields[7], read.Path) || !Unescape(fields[8], read.Product))
        return false;
    if (read.Path.empty()) return false;
    *this = std::move(read);
    return true;
}

void NumberDevices(std::vector<THidDeviceIdentity>& devices) {
    for (size_t k = 0; k < devices.size(); ++k) {
        int ordinal = 0;
        for (size_t j = 0; j < k; ++j)
            if (devices[j].Serial.empty() && devices[j].SameKind(devices[k])) ++ordinal;
        devices[k].Ordinal = ordinal;
    }
}

std::vector<int> FindDevices(const std::vector<THidDeviceIdentity>& wanted,
                             const std::vector<THidDeviceIdentity>& present) {
    std::vector<int> found(wanted.size(), -1);
    std::vector<bool> taken(present.size(), false);
    const auto take = [&](size_t w, size_t p) {
        found[w] = static_cast<int>(p);
        taken[p] = true;
    };
    // The same device where it was.
    for (size_t w = 0; w < wanted.size(); ++w)
        for (size_t p = 0; p < present.size(); ++p)
            if (!taken[p] && !wanted[w].Path.empty() && present[p].Path == wanted[w].Path &&
                present[p].SameKind(wanted[w])) {
                take(w, p);
                break;
            }
    // A device with a serial number is itself wherever it is plugged in.
    for (size_t w = 0; w < wanted.size(); ++w) {
        if (found[w] >= 0 || wanted[w].Serial.empty()) continue;
        for (size_t p = 0; p < present.size(); ++p)
            if (!taken[p] && present[p].SameKind(wanted[w]) && present[p].Serial == wanted[w].Serial) {
                take(w, p);
                break;
            }
    }
    // Identical devices without one: the free ones, in the order the wanted ones had.
    std::vector<size_t> rest;
    for (size_t w = 0; w < wanted.size(); ++w)
        if (found[w] < 0 && wanted[w].Serial.empty()) rest.push_back(w);
    std::stable_sort(rest.begin(), rest.end(), [&](size_t a, size_t b) { return wanted[a].Ordinal < wanted[b].Ordinal; });
    for (const size_t w : rest) {
        // Its place among the wanted of its kind that have no device yet.
        for (size_t p = 0; p < present.size(); ++p)
            if (!taken[p] && present[p].Serial.empty() && present[p].SameKind(wanted[w])) {
                take(w, p);
                break;
            }
    }
    return found;
}
