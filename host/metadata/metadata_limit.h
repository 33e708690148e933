// How much metadata a picture may carry: a bound on what decoders keep and on what the host
// holds and writes for it, whatever a small file's compressed chunks or shared bytes claim.

#ifndef RIPPLE_HOST_METADATA_LIMIT_H
#define RIPPLE_HOST_METADATA_LIMIT_H

#include <cstddef>
#include <string>
#include <vector>

#include "picture/metadata.h"

namespace filterhost {

// The colour profile, EXIF, XMP, Photoshop resources, comments and texts of one picture
// together; far beyond what any camera or editor writes.
inline constexpr std::size_t kMostMetadataBytes = std::size_t{8} << 20;

// Keeps the metadata within kMostMetadataBytes: the profile first, then the EXIF, the XMP
// (with its extended part), the Photoshop resources, the comments and the texts in the file's
// order, each whole or not at all. What is dropped is named in a note.
void LimitMetadata(Metadata& metadata, std::vector<std::string>& notes);

}  // namespace filterhost

#endif  // RIPPLE_HOST_METADATA_LIMIT_H
