/*
 * Holds a picture's metadata to one shared byte budget by dropping whole items. LimitMetadata
 * makes one Room per call and offers it the fields in a fixed order, so an earlier field can use
 * up the space a later one needs. KeepWhatFits puts the same question for the entries of a list
 * and reports the refused ones in a single note.
 */
#include "metadata/metadata_limit.h"

#include <algorithm>

namespace filterhost {

namespace {

// A refusal costs nothing, so smaller items behind a refused one can still fit: with 8 MiB at the
// start, a 5 MiB profile leaves 3 MiB, a 4 MiB EXIF block is refused, and a 2 MiB XMP packet is
// kept.
class Room {
  public:
    // Whether `bytes` more fit; if so they are counted.
    bool Take(std::size_t bytes) {
        // Comparing before subtracting keeps left_ from wrapping below zero.
        if (bytes > left_) {
            return false;
        }
        left_ -= bytes;
        return true;
    }

  private:
    std::size_t left_ = kMostMetadataBytes;
};

// "the EXIF block would take ...; dropped it", "3 comments would take ...; dropped them".
std::string DroppedPastLimit(const std::string& what, bool many) {
    return what + " would take the picture's metadata past " +
           std::to_string(kMostMetadataBytes >> 20) + " MiB; dropped " + (many ? "them" : "it");
}

template <typename Entry, typename Size>
void KeepWhatFits(std::vector<Entry>& entries, Room& room, Size size, const char* one,
                  const char* many, std::vector<std::string>& notes) {
    // The lambda holds `room` by reference, so copies of it that the algorithm makes still draw on
    // the one budget.
    const auto over = std::remove_if(entries.begin(), entries.end(),
                                     [&](const Entry& entry) { return !room.Take(size(entry)); });
    if (over != entries.end()) {
        const std::size_t dropped = static_cast<std::size_t>(entries.end() - over);
        notes.push_back(dropped == 1
                            ? DroppedPastLimit(std::string("a ") + one, false)
                            : DroppedPastLimit(std::to_string(dropped) + " " + many, true));
        entries.erase(over, entries.end());
    }
}

}  // namespace

void LimitMetadata(Metadata& metadata, std::vector<std::string>& notes) {
    Room room;
    if (!room.Take(metadata.icc_profile.size())) {
        notes.push_back(DroppedPastLimit("the ICC profile", false));
        metadata.icc_profile.clear();
        // The name describes the profile, so it goes with it.
        metadata.icc_name.clear();
    }
    if (!room.Take(metadata.exif.size())) {
        notes.push_back(DroppedPastLimit("the EXIF block", false));
        metadata.exif.clear();
    }
    // The extended part goes with the packet that points at it.
    if (!room.Take(metadata.xmp.size() + metadata.extended_xmp.size())) {
        notes.push_back(DroppedPastLimit("the XMP packet", false));
        metadata.xmp.clear();
        metadata.extended_xmp.clear();
    }
    if (!room.Take(metadata.photoshop.size())) {
        notes.push_back(DroppedPastLimit("Photoshop's image resources", true));
        metadata.photoshop.clear();
    }
    KeepWhatFits(
        metadata.comments, room, [](const std::string& comment) { return comment.size(); },
        "comment", "comments", notes);
    KeepWhatFits(
        metadata.texts, room,
        [](const TextEntry& text) {
            return text.keyword.size() + text.text.size() + text.language.size() +
                   text.translated_keyword.size();
        },
        "text chunk", "text chunks", notes);
}

}  // namespace filterhost
