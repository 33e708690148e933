// filterhost: applies a filter module's filter to picture files.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "batch/batch_runner.h"
#include "batch/heap_reuse.h"
#include "batch/memory_budget.h"
#include "batch/output_pattern.h"
#include "batch/progress_line.h"
#include "codecs/image_codec.h"
#include "command_line.h"
#include "pipeline/demo_picture.h"
#include "pipeline/filter_image.h"
#include "pipeline/picture_job.h"
#include "pipeline/picture_pipeline.h"
#include "platform/default_module.h"
#include "platform/interrupt_cleanup.h"
#include "platform/machine_resources.h"
#include "platform/module_loader.h"
#include "platform/output_file.h"

#ifndef FILTERHOST_VERSION
#define FILTERHOST_VERSION "unknown"
#endif

namespace filterhost {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The one line a failure prints.
int Report(const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "filterhost: %s: %s\n", file.c_str(), reason.c_str());
    return kExitFailure;
}

int ReportUsage(const std::string& message) {
    std::fprintf(stderr, "filterhost: %s (see filterhost --help)\n", message.c_str());
    return kExitUsage;
}

struct LoadedFilter {
    FilterPtr filter;
    std::string module_path;
};

// Loads the module. On failure `module` names the file that failed.
Expected<FilterModule> LoadModule(const Options& options, std::string& module) {
    module = options.module_path;
    if (module.empty()) {
        Expected<std::string> found = FindDefaultModule();
        if (!found) {
            module = DefaultModuleName();
            return WithKind(found.failure(), ErrorKind::kModule);
        }
        module = *found;
    }
    Expected<FilterModule> loaded = FilterModule::Load(module);
    if (!loaded) {
        return WithKind(loaded.failure(), ErrorKind::kModule);
    }
    return loaded;
}

// Loads the module and makes its filter. On failure `module` names the file that failed.
Expected<LoadedFilter> LoadFilter(const Options& options, std::string& module) {
    Expected<FilterModule> loaded = LoadModule(options, module);
    if (!loaded) {
        return loaded.failure();
    }
    Expected<FilterPtr> filter = loaded->CreateFilter();
    if (!filter) {
        return filter.failure();
    }
    // The FilterModule may go: the filter keeps the module loaded.
    return LoadedFilter{std::move(*filter), module};
}

PictureSettings SettingsFrom(const Options& options) {
    PictureSettings settings;
    settings.limits.max_pixels = options.max_pixels;
    settings.limits.refuse_damage = options.strict;
    settings.auto_orient = options.auto_orient;
    settings.strip = options.strip;
    settings.background = options.background;
    settings.encode.quality = options.quality;
    settings.encode.lossless = options.lossless;
    settings.encode.png_effort = options.png_effort;
    return settings;
}

int WriteOutput(Image& image, Metadata metadata, ImageFormat format, const Options& options) {
    std::vector<std::string> notes;
    PrepareOutput(image, metadata, format, SettingsFrom(options), notes);
    for (const std::string& note : notes) {
        std::fprintf(stderr, "filterhost: %s: %s\n", options.output.c_str(), note.c_str());
    }
    Expected<OutputFile> file = OutputFile::Create(options.output);
    if (!file) {
        return Report(options.output, file.reason());
    }
    if (Status written =
            EncodeImage(image, metadata, format, SettingsFrom(options).encode, file->stream());
        !written) {
        return Report(options.output, written.reason());
    }
    if (Status committed = file->Commit(); !committed) {
        return Report(options.output, committed.reason());
    }
    return 0;
}

int RunInfo(const Options& options) {
    std::string module;
    Expected<LoadedFilter> loaded = LoadFilter(options, module);
    if (!loaded) {
        return Report(module, loaded.reason());
    }
    FilterBase& filter = *loaded->filter;
    const std::uint32_t id = filter.GetId();
    char letters[5] = {};
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = static_cast<unsigned char>(id >> (8 * i));
        letters[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    const char* list = filter.GetIdList();
    if (list == nullptr) {
        return Report(loaded->module_path, "the filter's GetIdList returned no list");
    }
    std::printf("module: %s\n", loaded->module_path.c_str());
    std::printf("identifier code: %s (0x%08X)\n", letters, static_cast<unsigned>(id));
    std::printf("identifier list: %s\n", list);

    // Each entry runs up to the separator FindNextSeparator finds; the last one up to its own
    // closing ';'. A separator outside the rest of the list would never end the walk.
    const char* const end = list + std::strlen(list);
    const char* entry = list;
    for (int number = 1; *entry != '\0'; ++number) {
        const char* separator = filter.FindNextSeparator(entry);
        if (separator == nullptr) {
            const char* close = std::strchr(entry, ';');
            const int length = static_cast<int>((close != nullptr ? close : end) - entry);
            std::printf("  entry %d: %.*s\n", number, length, entry);
            break;
        }
        if (separator < entry || separator >= end || *separator != ';') {
            return Report(loaded->module_path,
                          "the filter's FindNextSeparator returned a pointer that is not a "
                          "separator of the list");
        }
        std::printf("  entry %d: %.*s\n", number, static_cast<int>(separator - entry), entry);
        entry = separator + 1;
    }
    return std::fflush(stdout) == 0 ? 0 : Report("stdout", std::strerror(errno));
}

int RunDemo(const Options& options, bool filtered) {
    Expected<ImageFormat> format = OutputFormat(options.output, options.format);
    if (!format) {
        return Report(options.output, format.reason());
    }
    Expected<Image> picture = MakeDemoPicture();
    if (!picture) {
        return Report(options.output, picture.reason());
    }
    if (!filtered) {
        return WriteOutput(*picture, Metadata{}, *format, options);
    }
    std::string module;
    Expected<LoadedFilter> loaded = LoadFilter(options, module);
    if (!loaded) {
        return Report(module, loaded.reason());
    }
    Expected<Image> rippled = FilterImage(*loaded->filter, *picture);
    if (!rippled) {
        return Report(loaded->module_path, rippled.reason());
    }
    return WriteOutput(*rippled, Metadata{}, *format, options);
}

// The pictures to make, each with its output and format. Fails (printed, with the exit status
// to return) when any output is wrong, before anything runs.
struct Plan {
    std::vector<PictureJob> jobs;
    int exit_status = 0;
};

Plan MakePlan(const Options& options) {
    Plan plan;
    std::vector<std::string> outputs;
    for (const std::string& input : options.inputs) {
        if (!options.output_is_pattern) {
            outputs.push_back(options.output);
            continue;
        }
        Expected<std::string> output = ExpandOutputPattern(options.output, input);
        if (!output) {
            plan.exit_status = ReportUsage(output.reason());
            return plan;
        }
        outputs.push_back(std::move(*output));
    }
    if (Status distinct = CheckOutputsDistinct(options.inputs, outputs); !distinct) {
        plan.exit_status = ReportUsage(distinct.reason());
        return plan;
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        Expected<ImageFormat> format = OutputFormat(outputs[i], options.format);
        if (!format) {
            plan.exit_status = Report(outputs[i], format.reason());
            continue;
        }
        plan.jobs.push_back(PictureJob{options.inputs[i], outputs[i], *format});
    }
    return plan;
}

int RunApply(const Options& options) {
    Plan plan = MakePlan(options);
    if (plan.exit_status != 0) {
        return plan.exit_status;
    }
    const std::vector<PictureJob>& jobs = plan.jobs;
    std::string module;
    Expected<FilterModule> loaded = LoadModule(options, module);
    if (!loaded) {
        return Report(module, loaded.reason());
    }
    // A filter for each thread: filters keep no state, but nothing promises that they may be
    // shared.
    const int threads = BatchThreads(jobs.size(), options.jobs > 0 ? options.jobs : UsableCores());
    std::vector<FilterPtr> filters;
    for (int i = 0; i < threads; ++i) {
        Expected<FilterPtr> filter = loaded->CreateFilter();
        if (!filter) {
            return Report(module, filter.reason());
        }
        filters.push_back(std::move(*filter));
    }
    std::vector<PictureBuffers> buffers(static_cast<std::size_t>(threads));

    Console console(stderr, !options.quiet && StderrIsTerminal(), jobs.size());
    MemoryBudget budget(options.max_memory > 0 ? options.max_memory : DefaultMemoryBudget());
    PictureContext context;
    context.settings = SettingsFrom(options);
    // The PNG writer compresses on threads of its own: each picture gets its share of the cores,
    // so that a batch does not run threads times cores of them. The bytes are the same.
    context.settings.encode.threads =
        static_cast<unsigned>(std::max(1, UsableCores() / std::max(1, threads)));
    context.module_path = module;
    context.budget = &budget;
    context.note = [&console](const std::string& file, const std::string& note) {
        console.Report(file, note);
    };
    std::atomic<std::size_t> failed{0};
    RunBatch(jobs.size(), threads, [&](std::size_t index, int worker) {
        const std::size_t w = static_cast<std::size_t>(worker);
        PictureResult result = ProcessPicture(jobs[index], *filters[w], context, buffers[w]);
        if (result.failure) {
            ++failed;
            console.Report(result.failure->file, result.failure->failure.reason);
        }
        console.PictureDone(result.pixels);
    });
    console.Finish();
    if (failed == 0) {
        return 0;
    }
    if (jobs.size() > 1) {
        console.Say(std::to_string(failed.load()) + " of " + std::to_string(jobs.size()) +
                    " pictures failed");
    }
    return kExitFailure;
}

int Run(int argc, const char* const* argv) {
    Expected<Options> parsed = ParseCommandLine(argc, argv);
    if (!parsed) {
        return ReportUsage(parsed.reason());
    }
    const Options& options = *parsed;
    switch (options.mode) {
        case Mode::kHelp:
            std::fputs(UsageText().c_str(), stdout);
            return 0;
        case Mode::kVersion:
            std::printf("filterhost %s\n", FILTERHOST_VERSION);
            return 0;
        case Mode::kInfo:
            return RunInfo(options);
        case Mode::kDemo:
            return RunDemo(options, true);
        case Mode::kDemoOriginal:
            return RunDemo(options, false);
        case Mode::kApply:
            return RunApply(options);
    }
    return kExitUsage;
}

}  // namespace
}  // namespace filterhost

int FILTERHOST_MAIN(int argc, char** argv) {
    try {
        filterhost::InstallInterruptCleanup();
        filterhost::KeepFreedBlocksForReuse();
        return filterhost::Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("filterhost: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "filterhost: %s\n", error.what());
    }
    return 1;
}
