// filterhost: applies a filter module's filter to picture files.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_plan.h"
#include "batch/batch_runner.h"
#include "batch/heap_reuse.h"
#include "batch/note_tally.h"
#include "batch/output_folders.h"
#include "batch/output_pattern.h"
#include "batch/progress_line.h"
#include "codecs/image_codec.h"
#include "command_line.h"
#include "exit_status.h"
#include "pipeline/demo_picture.h"
#include "pipeline/filter_image.h"
#include "pipeline/memory_budget.h"
#include "pipeline/picture_pipeline.h"
#include "pipeline/picture_preparation.h"
#include "platform/default_module.h"
#include "platform/interrupt_cleanup.h"
#include "platform/machine_resources.h"
#include "platform/module_loader.h"
#include "platform/standard_streams.h"
#include "reporter.h"

#ifndef FILTERHOST_VERSION
// Applies only when the build defines no version. --version passes it to printf's %s, so a build's
// own definition must be a string too.
#define FILTERHOST_VERSION "unknown"
#endif

namespace filterhost {
namespace {

// Keeps the path beside the filter, so that a failure found after loading can still name the
// module file.
struct LoadedFilter {
    FilterPtr filter;
    std::string module_path;
};

// Loads the module. On failure `module` names the file that failed.
Expected<FilterModule> LoadModule(const Options& options, std::string& module) {
    // Set before anything can fail, so the caller has a name to report. On success it holds the
    // path that was loaded, which LoadFilter and RunApply go on using.
    module = options.module_path;
    if (module.empty()) {
        Expected<std::string> found = FindDefaultModule();
        if (!found) {
            // The search gave no path, so the default name stands in for the file in the message.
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
        // LoadModule has already given the failure its kind, so it passes on unchanged.
        return loaded.failure();
    }
    Expected<FilterPtr> filter = loaded->CreateFilter();
    if (!filter) {
        return WithKind(filter.failure(), ErrorKind::kModule);
    }
    // The FilterModule may go: the filter keeps the module loaded.
    return LoadedFilter{std::move(*filter), module};
}

// Makes the notes of a picture lines of `reporter`'s.
PictureContext ContextFor(const Options& options, Reporter& reporter) {
    PictureContext context;
    context.settings = options.settings;
    // Holds the reporter by reference, so the context must not outlive it. RunApply's workers
    // share one context, so notes may come from several threads at once.
    context.note = [&reporter](const std::string& file, const std::string& note) {
        reporter.Note(file, note);
    };
    return context;
}

// Failures go to the reporter, whose exit status Run reads afterwards; that is why this and the
// other mode functions return nothing.
void RunInfo(const Options& options, Reporter& reporter) {
    std::string module;
    Expected<LoadedFilter> loaded = LoadFilter(options, module);
    if (!loaded) {
        return reporter.Fail(module, loaded.failure());
    }
    FilterBase& filter = *loaded->filter;
    const std::uint32_t id = filter.GetId();
    // The fifth byte stays zero and ends the string for %s.
    char letters[5] = {};
    for (int i = 0; i < 4; ++i) {
        // Takes the lowest byte first: 0x64636261 reads "abcd". Bytes outside printable ASCII
        // become '?', so 0x00636261 reads "abc?" and no control character or early end of string
        // gets into the output.
        const unsigned char c = static_cast<unsigned char>(id >> (8 * i));
        letters[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    const char* list = filter.GetIdList();
    if (list == nullptr) {
        return reporter.Fail(loaded->module_path,
                             {"the filter's GetIdList returned no list", ErrorKind::kModule});
    }
    std::printf("module: %s\n", loaded->module_path.c_str());
    std::printf("identifier code: %s (0x%08X)\n", letters, static_cast<unsigned>(id));
    std::printf("identifier list: %s\n", list);

    // Each entry runs up to the separator FindNextSeparator finds; the last one up to its own
    // closing ';'. A separator outside the rest of the list would never end the walk.
    const char* const end = list + std::strlen(list);
    // With "ab;cd;", a separator found at offset 2 prints "ab" and moves on to offset 3. If the
    // next call returns null, "cd" is printed up to its ';' and the walk ends. An empty list
    // prints no entries.
    const char* entry = list;
    for (int number = 1; *entry != '\0'; ++number) {
        const char* separator = filter.FindNextSeparator(entry);
        if (separator == nullptr) {
            // A last entry without a ';' runs to the end of the list.
            const char* close = std::strchr(entry, ';');
            const int length = static_cast<int>((close != nullptr ? close : end) - entry);
            std::printf("  entry %d: %.*s\n", number, length, entry);
            break;
        }
        // The range is tested before the pointer is read, as a pointer outside the list may not be
        // readable. A separator right at `entry` is accepted as an empty entry, and the step past
        // it still moves forward.
        if (separator < entry || separator >= end || *separator != ';') {
            return reporter.Fail(loaded->module_path,
                                 {"the filter's FindNextSeparator returned a pointer that is not "
                                  "a separator of the list",
                                  ErrorKind::kModule});
        }
        std::printf("  entry %d: %.*s\n", number, static_cast<int>(separator - entry), entry);
        // At most this reaches the terminating zero, as the separator lies before `end`; the loop
        // then stops.
        entry = separator + 1;
    }
    // The lines may still sit in stdout's buffer, so a full disk may show only when they are
    // flushed.
    if (std::fflush(stdout) != 0) {
        reporter.Fail("stdout", {std::strerror(errno), ErrorKind::kWrite});
    }
}

// The format is settled first, so an unusable output name fails before a picture is made. Without
// `filtered` no module is loaded, so --demo-original works where none is installed.
void RunDemo(const Options& options, bool filtered, Reporter& reporter) {
    Expected<const FormatInfo*> format = OutputFormat(options.output, options.format);
    if (!format) {
        return reporter.Fail(options.output, format.failure());
    }
    Expected<Image> picture = MakeDemoPicture();
    if (!picture) {
        return reporter.Fail(options.output, WithKind(picture.failure(), ErrorKind::kResources));
    }
    if (filtered) {
        std::string module;
        Expected<LoadedFilter> loaded = LoadFilter(options, module);
        if (!loaded) {
            return reporter.Fail(module, loaded.failure());
        }
        Expected<Image> rippled = FilterImage(*loaded->filter, *picture);
        if (!rippled) {
            // Blames the module rather than the output, which has not been touched yet.
            return reporter.Fail(loaded->module_path,
                                 WithKind(rippled.failure(), ErrorKind::kFilter));
        }
        picture = std::move(rippled);
    }
    // The demo picture is made in memory and has no source file to take metadata from.
    Metadata none;
    if (Status done =
            WritePicture(*picture, none, options.output, **format, ContextFor(options, reporter));
        !done) {
        reporter.Fail(options.output, done.failure());
    }
}

void RunApply(const Options& options, Reporter& reporter) {
    const BatchPlan plan = PlanBatch(BatchRequestOf(options));
    for (const FileFailure& problem : plan.problems) {
        // A problem without a file belongs to no single input, so its reason is reported alone.
        if (problem.file.empty()) {
            reporter.Fail(problem.failure.reason, problem.failure.kind);
        } else {
            reporter.Fail(problem.file, problem.failure);
        }
    }
    // Leaves before the module is loaded: with nothing to do, a missing module is not reported on
    // top of the plan's problems.
    if (plan.stopped || plan.jobs.empty()) {
        return;
    }
    const std::vector<PictureJob>& jobs = plan.jobs;
    std::string module;
    Expected<FilterModule> loaded = LoadModule(options, module);
    if (!loaded) {
        return reporter.Fail(module, loaded.failure());
    }
    // A filter for each thread: filters keep no state, but nothing promises that they may be
    // shared.
    const int threads = BatchThreads(jobs.size(), options.jobs > 0 ? options.jobs : UsableCores());
    // Filter i serves worker i. All are made before the batch starts, so a failure here ends the
    // run with no picture processed.
    std::vector<FilterPtr> filters;
    for (int i = 0; i < threads; ++i) {
        Expected<FilterPtr> filter = loaded->CreateFilter();
        if (!filter) {
            return reporter.Fail(module, WithKind(filter.failure(), ErrorKind::kModule));
        }
        filters.push_back(std::move(*filter));
    }
    // One set for each worker rather than each picture, so buffers are reused from picture to
    // picture and need no lock.
    std::vector<PictureBuffers> buffers(static_cast<std::size_t>(threads));

    if (!options.quiet && StderrIsTerminal()) {
        reporter.ShowProgress(jobs.size());
    }
    // One budget for the whole batch: the workers reach it through the context's pointer, so it
    // must outlive RunBatch.
    MemoryBudget budget(options.max_memory > 0 ? options.max_memory : DefaultMemoryBudget());
    // Completed before RunBatch, as all workers read it. For the encoder's share, 8 cores and 3
    // threads give 2 each, while 4 cores and 8 threads divide to 0, which is raised to 1.
    PictureContext context = ContextFor(options, reporter);
    // The PNG writer compresses on threads of its own: each picture gets its share of the cores,
    // so that a batch does not run threads times cores of them. The bytes are the same.
    context.settings.encode.threads =
        static_cast<unsigned>(std::max(1, UsableCores() / std::max(1, threads)));
    context.module_path = module;
    context.budget = &budget;
    // What an output's format cannot hold reads the same for every picture: a batch says it
    // once, with a count.
    NoteTally output_notes;
    if (jobs.size() > 1) {
        // Drops the file name, as the tally speaks for the batch. A single picture leaves
        // output_note unset.
        context.output_note = [&output_notes](const std::string&, const std::string& note) {
            output_notes.Add(note);
        };
    }
    // Atomic because workers add to it concurrently. The plan's problems are not counted, only
    // jobs that ran and failed.
    std::atomic<std::size_t> failed{0};
    // The lambda captures locals by reference, so its calls must all be over before this function
    // returns. `worker` must lie below `threads`, as it indexes both vectors.
    RunBatch(jobs.size(), threads, [&](std::size_t index, int worker) {
        const std::size_t w = static_cast<std::size_t>(worker);
        PictureResult result = ProcessPicture(jobs[index], *filters[w], context, buffers[w]);
        if (result.failure) {
            ++failed;
            reporter.Fail(result.failure->file, result.failure->failure);
        }
        // Reached after a failure too, so progress counts every processed picture towards
        // jobs.size().
        reporter.PictureDone(result.pixels);
    });
    reporter.Finish();
    for (const std::string& line : output_notes.Lines(jobs.size())) {
        reporter.Say(line);
    }
    // A lone picture's own failure line says enough; a batch adds, say, "2 of 5 pictures failed".
    if (failed > 0 && jobs.size() > 1) {
        reporter.Say(std::to_string(failed.load()) + " of " + std::to_string(jobs.size()) +
                     " pictures failed");
    }
}

int Run(int argc, const char* const* argv) {
    Reporter reporter(stderr);
    Expected<Options> parsed = ParseCommandLine(argc, argv);
    if (!parsed) {
        // A usage error concerns no file, so the reason stands alone.
        reporter.Fail(parsed.reason(), parsed.kind());
        return reporter.exit_status();
    }
    const Options& options = *parsed;
    switch (options.mode) {
        case Mode::kHelp:
            std::fputs(UsageText().c_str(), stdout);
            break;
        case Mode::kVersion:
            std::printf("filterhost %s\n", FILTERHOST_VERSION);
            break;
        case Mode::kListFormats:
            // Scripts read it: a list cut short by a full disk must not pass for the whole.
            if (std::fputs(FormatListText().c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
                // The || stops at the first call that fails, so errno is that call's.
                reporter.Fail("stdout", {std::strerror(errno), ErrorKind::kWrite});
            }
            break;
        case Mode::kInfo:
            RunInfo(options, reporter);
            break;
        case Mode::kDemo:
            RunDemo(options, true, reporter);
            break;
        case Mode::kDemoOriginal:
            RunDemo(options, false, reporter);
            break;
        case Mode::kApply:
            RunApply(options, reporter);
            break;
    }
    return reporter.exit_status();
}

}  // namespace
}  // namespace filterhost

// Exceptions that leave Run end here as a message and an exit status instead of terminating the
// process.
int FILTERHOST_MAIN(int argc, char** argv) {
    using filterhost::ErrorKind;
    try {
        // Comes before Run, so that the cleanup is in place before any output is written.
        filterhost::InstallInterruptCleanup();
        filterhost::KeepFreedBlocksForReuse();
        return filterhost::Run(argc, argv);
    } catch (const std::bad_alloc&) {
        // Run's reporter is gone once the stack has unwound, so a new one gives the message and
        // status. This handler must precede the next, as bad_alloc derives from std::exception.
        filterhost::Reporter reporter(stderr);
        reporter.Fail("out of memory", ErrorKind::kResources);
        return reporter.exit_status();
    } catch (const std::exception& error) {
        filterhost::Reporter reporter(stderr);
        reporter.Fail(error.what(), ErrorKind::kUnspecified);
        return reporter.exit_status();
    }
}
