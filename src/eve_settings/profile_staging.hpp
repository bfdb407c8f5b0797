#pragma once
#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace orvelle::eve_settings {

// A profile folder written anew beside the live one and put in its place in one step, so the game's folder
// holds the old profile or the new one, never a mix. The staged folder is hidden beside the live one,
// ".<folder>.restore-<id>"; the switch swaps the two, after which that name holds the old profile, which is
// then removed. Where the file system cannot swap, the live folder is first renamed ".<folder>.replaced-<id>"
// and the staged one renamed into place. Whatever a kill leaves is told apart by these names alone, and
// `recover_profile_writes` finishes it at the next start.
class StagedProfile {
public:
    // The staged folder with everything the live one holds: files linked (a restore replaces files, never
    // writes into one), or copied with their mode and times where the file system has no links.
    static Result<StagedProfile> stage(const std::filesystem::path& live);
    StagedProfile(StagedProfile&& other) noexcept;
    StagedProfile& operator=(StagedProfile&&) = delete;
    StagedProfile(const StagedProfile&) = delete;
    ~StagedProfile();  // drops the staged folder unless it was switched in

    const std::filesystem::path& dir() const { return staged_; }
    // Flushes the staged folder, puts it in the live one's place and removes the old profile.
    Result<void> switch_in();

private:
    StagedProfile(std::filesystem::path live, std::string id);
    std::filesystem::path live_, staged_, aside_;
    bool done_ = false;
};

// At start, under the settings root: for every profile a restore was switching when it was killed, the live
// folder is made whole (the old or the new profile) and the other copy removed; the temporary files of an
// interrupted file write in any profile folder are removed. Only names this program makes are touched.
void recover_profile_writes(const std::filesystem::path& root);

}  // namespace orvelle::eve_settings
