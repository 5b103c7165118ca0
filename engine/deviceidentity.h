#pragma once
// Which device an action's buttons come from, in terms that outlive the device's place in
// the enumeration: a remote unplugged and plugged back, moved to another USB port or
// enumerated anew after sleep is found again by what it is, not by where it was listed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct THidDeviceIdentity {
    uint16_t VendorID = 0;
    uint16_t ProductID = 0;
    uint16_t Version = 0;
    uint16_t UsagePage = 0;  // of the top-level collection
    uint16_t Usage = 0;
    std::string Serial;   // empty when the device has none
    std::string Path;     // the device path: tells identical devices apart while it lasts
    std::string Product;  // the name shown to the user, also while the device is away
    // Among the devices of the same kind without a serial number, in enumeration order.
    int Ordinal = 0;

    bool Known() const noexcept { return !Path.empty(); }
    // Same vendor, product and top-level collection.
    bool SameKind(const THidDeviceIdentity& other) const noexcept {
        return VendorID == other.VendorID && ProductID == other.ProductID && UsagePage == other.UsagePage &&
               Usage == other.Usage;
    }
    bool operator==(const THidDeviceIdentity&) const = default;

    // The value of a settings key: printable, one line, whatever the strings hold.
    std::string AsText() const;
    // False (and the identity unchanged) when text is not what AsText writes.
    bool SetAsText(std::string_view text);
};

// Gives every device of the list its ordinal among the serial-less devices of its kind.
void NumberDevices(std::vector<THidDeviceIdentity>& devices);

// Where each wanted device is in present (-1: absent). Found by the same path first, then
// by kind and serial number, then, among devices of the same kind without a serial
// number that no other wanted device took, in the order the wanted ones had before.
// A device is given to one wanted identity at most; an absent one is never replaced.
std::vector<int> FindDevices(const std::vector<THidDeviceIdentity>& wanted,
                             const std::vector<THidDeviceIdentity>& present);
