#pragma once
// The host entries under way that can run a message loop of ours (the configuration
// dialog, an error box): the host may call any entry from inside such a loop, and while
// one runs our frames are on its stack, so the library must stay mapped and the engine
// the dialog shows must stay. UI thread only.
class TEntryInProgress {
public:
    TEntryInProgress() noexcept { ++depth_; }
    ~TEntryInProgress() { --depth_; }
    TEntryInProgress(const TEntryInProgress&) = delete;
    TEntryInProgress& operator=(const TEntryInProgress&) = delete;

    static bool Any() noexcept { return depth_ > 0; }

private:
    static inline int depth_ = 0;
};
