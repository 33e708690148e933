// The folders a batch writes into, seen to before the first picture is decoded, so that a
// missing one is one message rather than one failure per picture after all the work.

#ifndef RIPPLE_HOST_OUTPUT_FOLDERS_H
#define RIPPLE_HOST_OUTPUT_FOLDERS_H

#include <vector>

#include "batch/batch_inputs.h"
#include "batch/output_pattern.h"

namespace filterhost {

// Checks that each output's existing_folder is a folder, naming each that is not once (kWrite);
// only then makes the folders the outputs go into (the mirrored tree of -o's %d among them).
// A pattern's last folder is made when the folder it is in is there, so that `-o out/%s.jpg`
// works in a fresh folder; a missing one deeper down stops the batch, as a mistyped path would
// otherwise swallow it. Returns what went wrong, empty when every output has its folder.
std::vector<FolderProblem> PrepareOutputFolders(const std::vector<OutputName>& outputs);

}  // namespace filterhost

#endif  // RIPPLE_HOST_OUTPUT_FOLDERS_H
