/*
 * Builds the plan in stages: list the inputs, name their outputs, compare the names, find the
 * formats, then see to the folders. The lists made on the way share one index, which ties an
 * output to its picture, so an entry must not be dropped from one alone. A stopped plan is
 * returned without jobs.
 */
#include "batch/batch_plan.h"

#include <string>
#include <utility>

#include "batch/batch_inputs.h"
#include "batch/output_folders.h"
#include "batch/output_pattern.h"
#include "codecs/image_codec.h"

namespace filterhost {

BatchPlan PlanBatch(const BatchRequest& request) {
    BatchPlan plan;
    // Moves `plan` out, along with the folder problems already in it, so the caller must return
    // the result at once and not touch `plan` again.
    const auto stop = [&plan](std::string file, Failure failure) {
        plan.problems.push_back(FileFailure{std::move(file), std::move(failure)});
        plan.stopped = true;
        return std::move(plan);
    };
    std::vector<BatchInput> inputs;
    if (request.output_is_pattern) {
        BatchInputs listed = ListBatchInputs(request.inputs, request.recursive);
        for (FolderProblem& problem : listed.problems) {
            plan.problems.push_back(FileFailure{problem.folder, std::move(problem.failure)});
        }
        // When no folder INPUT gave a picture and there was nothing else, this is empty: the later
        // stages pass and the plan comes back with problems, no jobs and `stopped` false.
        inputs = std::move(listed.pictures);
    } else {
        // Reads the first INPUT unchecked, so a request without a pattern must hold at least one.
        if (IsFolder(request.inputs[0])) {
            return stop("", Failure{"INPUT " + request.inputs[0] +
                                        " is a folder; its pictures need -o PATTERN to name "
                                        "their outputs",
                                    ErrorKind::kUsage});
        }
        inputs.push_back(BatchInput{request.inputs[0], {}});
    }
    std::vector<OutputName> outputs;
    for (const BatchInput& input : inputs) {
        if (!request.output_is_pattern) {
            outputs.push_back(SingleOutput(request.output));
            continue;
        }
        Expected<OutputName> output = ExpandOutputPattern(request.output, input);
        if (!output) {
            return stop("", output.failure());
        }
        outputs.push_back(std::move(*output));
    }
    std::vector<std::string> input_paths;
    std::vector<std::string> output_paths;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        input_paths.push_back(inputs[i].path);
        output_paths.push_back(outputs[i].path);
    }
    if (Status distinct = CheckOutputsDistinct(input_paths, output_paths, request.overwrite);
        !distinct) {
        return stop("", distinct.failure());
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        Expected<const FormatInfo*> format = OutputFormat(output_paths[i], request.format);
        // Goes on after a failure, so that one run names every output without a format. If the
        // second of three fails, the jobs of the first and third are still added, then cleared
        // below.
        if (!format) {
            plan.problems.push_back(FileFailure{output_paths[i], format.failure()});
            plan.stopped = true;
            continue;
        }
        plan.jobs.push_back(PictureJob{input_paths[i], output_paths[i], *format});
    }
    if (plan.stopped) {
        plan.jobs.clear();
        return plan;
    }
    for (FolderProblem& problem : PrepareOutputFolders(outputs)) {
        plan.problems.push_back(FileFailure{problem.folder, std::move(problem.failure)});
        plan.stopped = true;
    }
    if (plan.stopped) {
        plan.jobs.clear();
    }
    return plan;
}

}  // namespace filterhost
