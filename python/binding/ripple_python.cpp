// The Python extension ripple._ripple: one more host of the module, built on filterhost's own
// core. Python chooses what to call and checks its arguments; everything about pictures (the
// module's loading, decoding, metadata, encoding, the atomic write, the options and their
// messages) is the core's.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "array_image.h"
#include "batch/batch_plan.h"
#include "batch/heap_reuse.h"
#include "codecs/format_table.h"
#include "command_line.h"
#include "pipeline/picture_cost.h"
#include "pipeline/picture_pipeline.h"
#include "pipeline/picture_preparation.h"
#include "platform/default_module.h"
#include "platform/module_loader.h"

namespace py = pybind11;
using namespace filterhost;

namespace ripple_python {
namespace {

// Raised as the ripple.PictureError subclass of its kind (ripple/_errors.py).
struct PictureFailure {
    std::string file;
    Failure failure;
};

[[noreturn]] void Raise(std::string file, Failure failure) {
    throw PictureFailure{std::move(file), std::move(failure)};
}

// The header peek reads no further than this; a JPEG's size follows its EXIF and profile
// blocks, which rarely pass it.
constexpr std::size_t kPeekBytes = 1 << 20;

// filterhost's command line, so that every option means and says the same here: `arguments`
// are its options, `files` come after "--", so that a name starting with '-' stays a name.
Options ParseOptions(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& files) {
    std::vector<std::string> words{"filterhost"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    words.emplace_back("--");
    words.insert(words.end(), files.begin(), files.end());
    std::vector<const char*> argv;
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    Expected<Options> parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    if (!parsed) {
        Raise("", parsed.failure());
    }
    if (parsed->mode != Mode::kApply) {
        Raise("", Failure{"options for pictures only", ErrorKind::kUsage});
    }
    return std::move(*parsed);
}

// Python has checked the dtype and shape with messages of its own; this is the check
// that keeps a direct caller of the extension from handing over anything else.
ArrayLayout LayoutOf(const py::array& array) {
    const py::ssize_t ndim = array.ndim();
    const py::ssize_t itemsize = array.itemsize();
    const char kind = array.dtype().kind();
    if ((ndim != 2 && ndim != 3) || kind != 'u' || (itemsize != 1 && itemsize != 2)) {
        throw py::type_error("expected an H x W or H x W x C array of uint8 or uint16");
    }
    ArrayLayout layout;
    layout.height = array.shape(0);
    layout.width = array.shape(1);
    layout.channels = ndim == 3 ? array.shape(2) : 1;
    layout.sample_bytes = itemsize;
    layout.row_stride = array.strides(0);
    layout.pixel_stride = array.strides(1);
    layout.channel_stride = ndim == 3 ? array.strides(2) : 0;
    const char order = array.dtype().byteorder();
    const bool big_endian =
        order == '>' || (order == '=' && std::endian::native == std::endian::big);
    layout.high_byte = itemsize == 2 && !big_endian ? 1 : 0;
    if (Status checked = CheckArrayLayout(layout); !checked) {
        throw py::value_error(checked.reason());
    }
    return layout;
}

// A module loaded once, and a new filter from it for each call, so that calls on different
// threads never share one.
class Module {
  public:
    explicit Module(const std::string& path) : module_(Load(path)) {}

    const std::string& path() const { return module_.path(); }

    FilterPtr NewFilter() const {
        Expected<FilterPtr> filter = module_.CreateFilter();
        if (!filter) {
            Raise(module_.path(), WithKind(filter.failure(), ErrorKind::kModule));
        }
        return std::move(*filter);
    }

    void Apply(const py::array& source, py::array& destination) const {
        const ArrayLayout source_layout = LayoutOf(source);
        const ArrayLayout destination_layout = LayoutOf(destination);
        if (!destination.writeable()) {
            throw py::value_error("out must be writeable");
        }
        FilterPtr filter = NewFilter();
        const auto* from = static_cast<const std::uint8_t*>(source.data());
        auto* to = static_cast<std::uint8_t*>(destination.mutable_data());
        Status status;
        {
            py::gil_scoped_release released;
            status = FilterArray(*filter, source_layout, from, destination_layout, to);
        }
        if (!status) {
            if (status.kind() == ErrorKind::kUsage) {
                throw py::value_error(status.reason());
            }
            Raise(module_.path(), status.failure());
        }
    }

    // One picture through filterhost's pipeline. `arguments` are filterhost's options; the
    // notes it would print come back as (file, note) pairs.
    std::vector<std::pair<std::string, std::string>> ProcessFile(
        const std::string& input, const std::string& output,
        const std::vector<std::string>& arguments) const {
        const Options options = ParseOptions(arguments, {input, output});
        // filterhost's checks for `INPUT OUTPUT`: the format, an original replaced unasked,
        // the output's folder.
        const BatchPlan plan = PlanBatch(BatchRequestOf(options));
        if (plan.stopped || plan.jobs.size() != 1) {
            const FileFailure& first = plan.problems.front();
            Raise(first.file, first.failure);
        }
        const PictureJob& job = plan.jobs.front();
        FilterPtr filter = NewFilter();
        std::vector<std::pair<std::string, std::string>> notes;
        std::mutex notes_lock;
        PictureContext context;
        context.settings = options.settings;
        context.module_path = module_.path();
        context.note = [&](const std::string& file, const std::string& note) {
            const std::lock_guard lock(notes_lock);
            notes.emplace_back(file, note);
        };
        PictureBuffers buffers;
        PictureResult result;
        {
            py::gil_scoped_release released;
            result = ProcessPicture(job, *filter, context, buffers);
        }
        if (result.failure) {
            Raise(result.failure->file, result.failure->failure);
        }
        return notes;
    }

  private:
    static FilterModule Load(const std::string& path) {
        Expected<FilterModule> loaded = FilterModule::Load(path);
        if (!loaded) {
            Raise(path, WithKind(loaded.failure(), ErrorKind::kModule));
        }
        return std::move(*loaded);
    }

    FilterModule module_;
};

// The pictures of a batch by filterhost's own plan: its folders opened, its outputs named
// and checked. What stops the whole batch is raised; what leaves out only a folder's pictures
// comes back with the jobs.
struct PlannedBatch {
    std::vector<std::pair<std::string, std::string>> jobs;                    // input, output
    std::vector<std::tuple<std::string, std::string, std::string>> problems;  // file, reason, kind
};

PlannedBatch PlanOutputs(const std::vector<std::string>& inputs, const std::string& pattern,
                         std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--output", pattern});
    const BatchPlan plan = PlanBatch(BatchRequestOf(ParseOptions(arguments, inputs)));
    if (plan.stopped) {
        const FileFailure& first = plan.problems.front();
        Raise(first.file, first.failure);
    }
    PlannedBatch planned;
    for (const PictureJob& job : plan.jobs) {
        planned.jobs.emplace_back(job.input, job.output);
    }
    for (const FileFailure& problem : plan.problems) {
        planned.problems.emplace_back(problem.file, problem.failure.reason,
                                      ErrorKindName(problem.failure.kind));
    }
    return planned;
}

// The memory filterhost's budget would set aside for the picture in `path`, from its header
// and its size; a file that cannot be read counts as empty, its task fails on reading it.
std::uint64_t EstimateMemory(const std::string& path, const std::string& output) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        return 0;
    }
    std::vector<std::uint8_t> header(
        static_cast<std::size_t>(std::min<std::uintmax_t>(size, kPeekBytes)));
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
    header.resize(static_cast<std::size_t>(file.gcount()));
    return EstimatePictureMemory(FormatOfContent(header.data(), header.size()), header.data(),
                                 header.size(), size, FormatFromExtension(output));
}

// What turning a picture upright gives: its pixels, its EXIF and XMP as filterhost writes them
// after the turn, its resolution with the sides swapped by a quarter turn, and the notes.
struct UprightPicture {
    py::array pixels;
    py::bytes exif;
    std::string xmp;
    std::optional<std::pair<double, double>> resolution;
    std::vector<std::string> notes;
};

// The picture of `source` turned upright by the orientation its `exif` (TIFF header first)
// or `xmp` gives, through filterhost's own preparation of a decoded picture, so that it turns
// as filterhost's files do. `resolution` is carried in the unit it is given in.
UprightPicture Upright(const py::array& source, const py::bytes& exif, const std::string& xmp,
                       std::optional<std::pair<double, double>> resolution) {
    const ArrayLayout source_layout = LayoutOf(source);
    Expected<Image> image =
        ImageFromArray(source_layout, static_cast<const std::uint8_t*>(source.data()));
    if (!image) {
        Raise("", image.failure());
    }
    DecodedPicture picture{std::move(*image), {}, {}};
    const std::string exif_bytes = exif;
    picture.metadata.exif.assign(exif_bytes.begin(), exif_bytes.end());
    picture.metadata.xmp = xmp;
    if (resolution) {
        picture.metadata.resolution =
            Resolution{Resolution::Unit::kInch, resolution->first, resolution->second};
    }
    Status prepared;
    {
        py::gil_scoped_release released;
        prepared = PrepareInput(picture, PictureSettings{});
    }
    if (!prepared) {
        Raise("", prepared.failure());
    }
    std::vector<py::ssize_t> shape{picture.image.height(), picture.image.width()};
    if (source.ndim() == 3) {
        shape.push_back(source.shape(2));
    }
    py::array pixels(source.dtype(), shape);
    ImageToArray(picture.image, LayoutOf(pixels),
                 static_cast<std::uint8_t*>(pixels.mutable_data()));
    UprightPicture upright{std::move(pixels),
                           py::bytes(reinterpret_cast<const char*>(picture.metadata.exif.data()),
                                     picture.metadata.exif.size()),
                           std::move(picture.metadata.xmp), std::nullopt, std::move(picture.notes)};
    if (resolution && picture.metadata.resolution) {
        upright.resolution =
            std::pair{picture.metadata.resolution->x, picture.metadata.resolution->y};
    }
    return upright;
}

std::string DefaultModule() { return DefaultModuleName(); }

}  // namespace
}  // namespace ripple_python

PYBIND11_MODULE(_ripple, m) {
    using namespace ripple_python;
    m.doc() = "ripple's C++ core: the module loader, the array path and filterhost's pipeline";

    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) {
                std::rethrow_exception(thrown);
            }
        } catch (const PictureFailure& failure) {
            const py::object error = py::module_::import("ripple._errors")
                                         .attr("error_for")(failure.file, failure.failure.reason,
                                                            ErrorKindName(failure.failure.kind));
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        }
    });

    py::class_<Module>(m, "Module")
        .def(py::init<const std::string&>(), py::arg("path"))
        .def_property_readonly("path", &Module::path)
        .def("apply", &Module::Apply, py::arg("source"), py::arg("destination"))
        .def("process_file", &Module::ProcessFile, py::arg("input"), py::arg("output"),
             py::arg("arguments"));

    m.def("plan_outputs", [](const std::vector<std::string>& inputs, const std::string& pattern,
                             const std::vector<std::string>& arguments) {
        PlannedBatch planned = PlanOutputs(inputs, pattern, arguments);
        return py::make_tuple(std::move(planned.jobs), std::move(planned.problems));
    });
    m.def("estimate_memory", &EstimateMemory, py::arg("path"), py::arg("output") = "");
    m.def("keep_freed_blocks_for_reuse", &KeepFreedBlocksForReuse,
          "Keeps pictures' freed buffers on the heap for the next picture, as filterhost does; "
          "for a process that does nothing but pictures, as it changes the whole process's "
          "heap.");
    m.def("default_module_name", &DefaultModule);
    m.def(
        "upright",
        [](const py::array& source, const py::bytes& exif, const std::string& xmp,
           std::optional<std::pair<double, double>> resolution) {
            UprightPicture upright = Upright(source, exif, xmp, resolution);
            return py::make_tuple(std::move(upright.pixels), std::move(upright.exif),
                                  std::move(upright.xmp), upright.resolution,
                                  std::move(upright.notes));
        },
        py::arg("source"), py::arg("exif"), py::arg("xmp"), py::arg("resolution"),
        "The pixels, EXIF, XMP, resolution and notes of a picture turned upright by its "
        "orientation, as filterhost turns a decoded picture.");
    m.def("option_table", [] {
        std::vector<std::pair<std::string, bool>> options;
        for (const OptionInfo& option : OptionTable()) {
            options.emplace_back(option.name, option.value_name != nullptr);
        }
        return options;
    });
}
