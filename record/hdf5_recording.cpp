#include "hdf5_recording.h"

#include "disk_space.h"

#include <hdf5.h>
// The filter's header declares C functions without saying so.
extern "C" {
#include <bshuf_h5filter.h>
}

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>

namespace detrecord {
namespace {

constexpr size_t kTimeChars = 32;          // "2027-01-02T12:34:56.789Z" and room to spare
constexpr hsize_t kPerFrameChunk = 1024;  // frame numbers and times, per chunk
// Room kept free on the disk for the file's own records (chunk index, frame numbers, the end time
// and the close). A write that fails for want of space leaves a file whose recorded end lies past
// its real end, which readers refuse: the recording stops while the frames so far still fit.
constexpr uint64_t kKeptFree = 1u << 20;
// The free space is asked again after this much was written, or sooner when it runs short.
constexpr uint64_t kRecheckBytes = 64u << 20;

// The innermost message of HDF5's error stack (where the fault was found), with the system's own
// words where the stack has them ("error message = '...'"); the stack is cleared.
std::string HdfReason()
{
    std::string innermost;
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_DOWNWARD,
        [](unsigned, const H5E_error2_t* e, void* data) -> herr_t {
            if (e->desc)
                *static_cast<std::string*>(data) = e->desc;
            return 0;
        },
        &innermost);
    H5Eclear2(H5E_DEFAULT);
    const std::string tag = "error message = '";
    const size_t at = innermost.find(tag);
    if (at != std::string::npos) {
        const size_t end = innermost.find('\'', at + tag.size());
        return innermost.substr(at + tag.size(), end == std::string::npos ? std::string::npos
                                                                          : end - at - tag.size());
    }
    return innermost.empty() ? "HDF5 gave no reason" : innermost;
}

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + HdfReason());
}

hid_t CheckId(hid_t id, const std::string& what)
{
    if (id < 0)
        Fail(what);
    return id;
}

void Check(herr_t result, const std::string& what)
{
    if (result < 0)
        Fail(what);
}

// An HDF5 identifier closed exactly once by its own close function.
class Id
{
public:
    Id() = default;
    Id(hid_t id, herr_t (*close)(hid_t)) : m_id(id), m_close(close) {}
    Id(Id&& other) noexcept : m_id(other.m_id), m_close(other.m_close) { other.m_id = -1; }
    Id& operator=(Id&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_id = other.m_id;
            m_close = other.m_close;
            other.m_id = -1;
        }
        return *this;
    }
    ~Id() { Reset(); }
    operator hid_t() const { return m_id; }
    // Closes now; false when the close failed (a file's last write among them).
    bool Reset()
    {
        bool ok = true;
        if (m_id >= 0 && m_close)
            ok = m_close(m_id) >= 0;
        m_id = -1;
        return ok;
    }

private:
    hid_t m_id = -1;
    herr_t (*m_close)(hid_t) = nullptr;
};

Id Type(hid_t id) { return {CheckId(id, "HDF5 type"), H5Tclose}; }
Id Space(hid_t id) { return {CheckId(id, "HDF5 dataspace"), H5Sclose}; }
Id Plist(hid_t id) { return {CheckId(id, "HDF5 property list"), H5Pclose}; }

Id TextType(size_t chars)
{
    Id type = Type(H5Tcopy(H5T_C_S1));
    Check(H5Tset_size(type, chars), "HDF5 text type");
    Check(H5Tset_cset(type, H5T_CSET_UTF8), "HDF5 text type");
    Check(H5Tset_strpad(type, H5T_STR_NULLTERM), "HDF5 text type");
    return type;
}

void TextAttribute(hid_t object, const char* name, const std::string& value)
{
    Id type = TextType(H5T_VARIABLE);
    Id space = Space(H5Screate(H5S_SCALAR));
    Id attribute(CheckId(H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT),
                       "HDF5 attribute"),
                 H5Aclose);
    const char* text = value.c_str();
    Check(H5Awrite(attribute, type, &text), std::string("HDF5 attribute ") + name);
}

Id Group(hid_t parent, const char* name, const char* nxClass)
{
    Id group(CheckId(H5Gcreate2(parent, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), "HDF5 group"),
             H5Gclose);
    TextAttribute(group, "NX_class", nxClass);
    return group;
}

Id ScalarDataset(hid_t parent, const std::string& name, hid_t type, const void* value)
{
    Id space = Space(H5Screate(H5S_SCALAR));
    Id dataset(CheckId(H5Dcreate2(parent, name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT,
                                H5P_DEFAULT),
                     "HDF5 dataset"),
               H5Dclose);
    if (value)
        Check(H5Dwrite(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, value), "HDF5 write " + name);
    return dataset;
}

// A fixed-length text dataset: written again after SWMR writing began (the end time), which
// variable-length text, kept in the file's heap, would not allow.
Id TimeDataset(hid_t parent, const char* name, const std::string& value)
{
    Id type = TextType(kTimeChars);
    char text[kTimeChars] = {};
    std::snprintf(text, sizeof(text), "%s", value.c_str());
    return ScalarDataset(parent, name, type, text);
}

void WriteTime(hid_t dataset, const std::string& value)
{
    Id type = TextType(kTimeChars);
    char text[kTimeChars] = {};
    std::snprintf(text, sizeof(text), "%s", value.c_str());
    Check(H5Dwrite(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, text), "HDF5 end time");
}

std::string IsoTimeNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch())
                        .count() % 1000;
    char text[40];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &utc);
    char full[48];
    std::snprintf(full, sizeof(full), "%s.%03dZ", text, int(ms));
    return full;
}

// HDF5 names: no '/', not "." (the attribute names come from the detector).
std::string ObjectName(const std::string& name)
{
    std::string out = name;
    for (char& c : out)
        if (c == '/')
            c = '_';
    if (out.empty() || out == ".")
        out = "_" + out;
    return out;
}

std::once_flag g_filterOnce;
bool g_filterRegistered = false;

void RegisterBitshuffle()
{
    std::call_once(g_filterOnce, [] { g_filterRegistered = bshuf_register_h5filter() >= 0; });
    if (!g_filterRegistered)
        Fail("cannot register the bitshuffle filter");
}

// The master of a split recording, opened again to add a data file's link or the end time. Without
// HDF5's file lock: on Windows that lock is LockFileEx over the whole file, so a reader that has
// the master open would otherwise make the recording fail when its next data file begins.
Id OpenMaster(const std::filesystem::path& path)
{
    Id fapl = Plist(H5Pcreate(H5P_FILE_ACCESS));
    Check(H5Pset_file_locking(fapl, false, true), "HDF5 file locking");
    const std::u8string name = path.u8string();
    return Id(H5Fopen(reinterpret_cast<const char*>(name.c_str()), H5F_ACC_RDWR, fapl), H5Fclose);
}

std::string DataFileName(uint64_t number)
{
    char name[48];
    std::snprintf(name, sizeof(name), "recording_data_%06llu.h5", (unsigned long long)number);
    return name;
}

std::string LinkName(uint64_t number)
{
    char name[24];
    std::snprintf(name, sizeof(name), "data_%06llu", (unsigned long long)number);
    return name;
}

Id CreateFile(const std::filesystem::path& path)
{
    Id fapl = Plist(H5Pcreate(H5P_FILE_ACCESS));
    // SWMR needs the newest file format.
    Check(H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST), "HDF5 file format");
    const std::u8string name = path.u8string();
    const hid_t file = H5Fcreate(reinterpret_cast<const char*>(name.c_str()), H5F_ACC_TRUNC,
                                 H5P_DEFAULT, fapl);
    if (file < 0)
        Fail("cannot make " + std::string(reinterpret_cast<const char*>(name.c_str())));
    return {file, H5Fclose};
}

}  // namespace

// One file that holds frames: its datasets, open while it is written.
struct FramesFile
{
    std::filesystem::path path;
    Id file, data, numbers, times;
    uint64_t frames = 0;
};

struct Hdf5Recording::State
{
    Hdf5Layout layout;
    Id master;           // the master file (framesPerFile), else the one file
    Id endTime;          // its end_time dataset
    FramesFile current;  // the file frames go to now
    uint64_t files = 0;  // data files made
    uint64_t frames = 0;
    uint64_t roomLeft = 0;       // free bytes as last asked, less what was written since
    uint64_t sinceAsked = 0;
    bool failed = false;
    bool closed = false;
};

bool Hdf5Recording::Available()
{
    return true;
}

namespace {

std::once_flag g_libraryOnce;

// Before any other HDF5 call: no clean-up of HDF5's own at the process's end, which would close
// again what a failed close left behind (and fault in it); every file is closed here.
void PrepareLibrary()
{
    std::call_once(g_libraryOnce, [] {
        H5dont_atexit();
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // reasons go into exceptions, not stderr
    });
}

// Whether `bytes` more fit on the recording's disk with kKeptFree to spare; throws the reason
// when they do not.
void EnsureRoom(Hdf5Recording::State& s, uint64_t bytes, const std::string& what)
{
    if (s.roomLeft >= bytes + kKeptFree && s.sinceAsked < kRecheckBytes) {
        s.roomLeft -= bytes;
        s.sinceAsked += bytes;
        return;
    }
    // Unknown (UINT64_MAX): written on, and asked again after the next stretch.
    s.roomLeft = RoomOnDisk(s.layout.dir);
    s.sinceAsked = 0;
    if (s.roomLeft == UINT64_MAX)
        return;
    if (s.roomLeft < bytes + kKeptFree) {
        s.failed = true;
        throw std::runtime_error(
            "cannot store " + what + ": the disk is full (" + std::to_string(s.roomLeft) +
            " bytes free; the frame needs " + std::to_string(bytes) + " and the file keeps " +
            std::to_string(kKeptFree) + " for its own records)");
    }
    s.roomLeft -= bytes;
    s.sinceAsked += bytes;
}

}  // namespace

namespace {

void WriteDetector(hid_t entry, const Hdf5Layout& layout)
{
    Id instrument = Group(entry, "instrument", "NXinstrument");
    Id detector = Group(instrument, "detector", "NXdetector");
    const int32_t width = int32_t(layout.width), height = int32_t(layout.height);
    ScalarDataset(detector, "x_pixels_in_detector", H5T_NATIVE_INT32, &width);
    ScalarDataset(detector, "y_pixels_in_detector", H5T_NATIVE_INT32, &height);
    Id text = TextType(H5T_VARIABLE);
    for (const DetectorValue& v : layout.detector) {
        const std::string name = ObjectName(v.name);
        if (H5Lexists(detector, name.c_str(), H5P_DEFAULT) > 0)
            continue;  // the first of two attributes of one name
        Id dataset;
        const char* textValue = v.text.c_str();
        switch (v.kind) {
        case DetectorValue::kInteger:
            dataset = ScalarDataset(detector, name, H5T_NATIVE_INT64, &v.integer);
            break;
        case DetectorValue::kReal:
            dataset = ScalarDataset(detector, name, H5T_NATIVE_DOUBLE, &v.real);
            break;
        case DetectorValue::kText:
            dataset = ScalarDataset(detector, name, text, &textValue);
            break;
        }
        if (!v.unit.empty())
            TextAttribute(dataset, "units", v.unit);
    }
}

// /entry/data with its datasets, in a file that is then written for SWMR readers.
FramesFile CreateFramesFile(const std::filesystem::path& path, hid_t file, const Hdf5Layout& layout,
                            hid_t entry)
{
    FramesFile f;
    f.path = path;
    Id group = Group(entry, "data", "NXdata");
    TextAttribute(group, "signal", "data");

    const hsize_t h = layout.height, w = layout.width;
    hsize_t dims[3] = {0, h, w}, maxDims[3] = {H5S_UNLIMITED, h, w}, chunk[3] = {1, h, w};
    Id space = Space(H5Screate_simple(3, dims, maxDims));
    Id dcpl = Plist(H5Pcreate(H5P_DATASET_CREATE));
    Check(H5Pset_chunk(dcpl, 3, chunk), "HDF5 chunk layout");
    const ChunkFilter filter = FilterOf(layout.compression);
    if (layout.compression == ChunkCompression::Deflate) {
        Check(H5Pset_deflate(dcpl, filter.cdValues.at(0)), "HDF5 deflate filter");
    } else if (layout.compression == ChunkCompression::Bslz4) {
        RegisterBitshuffle();
        const std::vector<unsigned> values = DeclaredCdValues(layout.compression);
        Check(H5Pset_filter(dcpl, filter.id, H5Z_FLAG_OPTIONAL, values.size(), values.data()),
              "HDF5 bitshuffle filter");
    }
    f.data = Id(CheckId(H5Dcreate2(group, "data", H5T_STD_U16LE, space, H5P_DEFAULT, dcpl,
                                 H5P_DEFAULT),
                      "HDF5 dataset data"),
                H5Dclose);

    hsize_t one[1] = {0}, oneMax[1] = {H5S_UNLIMITED}, oneChunk[1] = {kPerFrameChunk};
    Id line = Space(H5Screate_simple(1, one, oneMax));
    Id lineDcpl = Plist(H5Pcreate(H5P_DATASET_CREATE));
    Check(H5Pset_chunk(lineDcpl, 1, oneChunk), "HDF5 chunk layout");
    f.numbers = Id(CheckId(H5Dcreate2(group, "frame_number", H5T_STD_I32LE, line, H5P_DEFAULT,
                                    lineDcpl, H5P_DEFAULT),
                         "HDF5 dataset frame_number"),
                   H5Dclose);
    f.times = Id(CheckId(H5Dcreate2(group, "frame_time", H5T_IEEE_F64LE, line, H5P_DEFAULT,
                                  lineDcpl, H5P_DEFAULT),
                       "HDF5 dataset frame_time"),
                 H5Dclose);
    TextAttribute(f.times, "units", "ms");
    TextAttribute(f.times, "long_name", "time since the recording's first frame");
    (void)file;
    return f;
}

void StartSwmr(hid_t file, const std::filesystem::path& path)
{
    if (H5Fstart_swmr_write(file) < 0)
        Fail("cannot start writing " + path.string() + " for readers that follow it");
}

}  // namespace

Hdf5Recording::Hdf5Recording(const Hdf5Layout& layout) : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    s.layout = layout;
    PrepareLibrary();
    const bool split = layout.framesPerFile > 0;
    const std::filesystem::path main = MainFile();
    s.master = CreateFile(main);
    {
        Id entry = Group(s.master, "entry", "NXentry");
        TextAttribute(entry, "default", "data");
        TimeDataset(entry, "start_time", IsoTimeNow());
        s.endTime = TimeDataset(entry, "end_time", "");
        WriteDetector(entry, layout);
        if (split) {
            Id data = Group(entry, "data", "NXdata");
            TextAttribute(data, "signal", LinkName(1));
        } else {
            s.current = CreateFramesFile(main, s.master, layout, entry);
            Check(H5Lcreate_hard(s.master, "/entry/data/data", s.master,
                                 "/entry/instrument/detector/data", H5P_DEFAULT, H5P_DEFAULT),
                  "HDF5 link to the detector's data");
        }
    }
    if (split) {
        // The master stays an ordinary file, closed between the changes a new data file brings.
        s.endTime.Reset();
        if (!s.master.Reset())
            Fail("cannot write " + main.string());
    } else {
        StartSwmr(s.master, main);
    }
}

Hdf5Recording::~Hdf5Recording()
{
    try {
        Close();
    } catch (...) {
    }
}

std::filesystem::path Hdf5Recording::MainFile() const
{
    return m_state->layout.dir /
           (m_state->layout.framesPerFile ? kMasterName : kFileName);
}

std::filesystem::path Hdf5Recording::FileOf(uint64_t frameIndex) const
{
    if (!m_state->layout.framesPerFile)
        return MainFile();
    return m_state->layout.dir / DataFileName(frameIndex / m_state->layout.framesPerFile + 1);
}

uint64_t Hdf5Recording::Frames() const
{
    return m_state->frames;
}

namespace {

// The next data file, and its link in the master (opened for the change and closed again).
FramesFile NextDataFile(Hdf5Recording::State& s, uint64_t number);

}  // namespace

void Hdf5Recording::Append(int32_t frame, double timeMs, const uint8_t* chunk, size_t size)
{
    State& s = *m_state;
    if (s.failed || s.closed)
        throw std::runtime_error("the HDF5 recording takes no more frames");
    const uint32_t perFile = s.layout.framesPerFile;
    try {
        if (perFile && s.frames % perFile == 0) {
            if (s.current.file >= 0 && !s.current.file.Reset())
                Fail("cannot close " + s.current.path.string());
            s.current = NextDataFile(s, s.frames / perFile + 1);
        }
    } catch (...) {
        s.failed = true;
        throw;
    }
    FramesFile& f = s.current;
    const hsize_t n = f.frames;
    const hsize_t h = s.layout.height, w = s.layout.width;
    const std::string where = "frame " + std::to_string(frame) + " into " + f.path.string();
    EnsureRoom(s, size, where);
    hsize_t grown[3] = {n + 1, h, w};
    hsize_t offset[3] = {n, 0, 0};
    hsize_t line[1] = {n + 1}, at[1] = {n}, count[1] = {1};
    auto put = [&](hid_t dataset, hid_t type, const void* value) {
        Check(H5Dset_extent(dataset, line), "cannot store " + where);
        Id space = Space(H5Dget_space(dataset));
        Check(H5Sselect_hyperslab(space, H5S_SELECT_SET, at, nullptr, count, nullptr),
              "cannot store " + where);
        Id memory = Space(H5Screate_simple(1, count, nullptr));
        Check(H5Dwrite(dataset, type, memory, space, H5P_DEFAULT, value), "cannot store " + where);
    };
    try {
        Check(H5Dset_extent(f.data, grown), "cannot store " + where);
        Check(H5Dwrite_chunk(f.data, H5P_DEFAULT, 0, offset, size, chunk), "cannot store " + where);
        put(f.numbers, H5T_NATIVE_INT32, &frame);
        put(f.times, H5T_NATIVE_DOUBLE, &timeMs);
        // Readers that follow the file see the frame now.
        Check(H5Dflush(f.data), "cannot store " + where);
        Check(H5Dflush(f.numbers), "cannot store " + where);
        Check(H5Dflush(f.times), "cannot store " + where);
    } catch (...) {
        // The frames before stay what readers see: the extents go back to them.
        s.failed = true;
        hsize_t kept[3] = {n, h, w}, keptLine[1] = {n};
        H5Dset_extent(f.data, kept);
        H5Dset_extent(f.numbers, keptLine);
        H5Dset_extent(f.times, keptLine);
        H5Dflush(f.data);
        H5Dflush(f.numbers);
        H5Dflush(f.times);
        H5Eclear2(H5E_DEFAULT);
        throw;
    }
    ++f.frames;
    ++s.frames;
}

namespace {

FramesFile NextDataFile(Hdf5Recording::State& s, uint64_t number)
{
    const std::filesystem::path path = s.layout.dir / DataFileName(number);
    Id file = CreateFile(path);
    FramesFile f;
    {
        Id entry = Group(file, "entry", "NXentry");
        f = CreateFramesFile(path, file, s.layout, entry);
    }
    f.file = std::move(file);
    StartSwmr(f.file, path);

    const std::filesystem::path master = s.layout.dir / Hdf5Recording::kMasterName;
    Id m = OpenMaster(master);
    if (m < 0)
        Fail("cannot open " + master.string());
    const std::string target = DataFileName(number);
    const std::string link = "/entry/data/" + LinkName(number);
    Check(H5Lcreate_external(target.c_str(), "/entry/data/data", m, link.c_str(), H5P_DEFAULT,
                             H5P_DEFAULT),
          "cannot link " + target + " from " + master.string());
    if (!m.Reset())
        Fail("cannot write " + master.string());
    ++s.files;
    return f;
}

}  // namespace

void Hdf5Recording::Close()
{
    State& s = *m_state;
    if (s.closed)
        return;
    s.closed = true;
    std::string error;
    auto keep = [&error](const std::string& what) {
        if (error.empty())
            error = what + ": " + HdfReason();
    };
    const std::filesystem::path framesPath = s.current.path;
    s.current.data.Reset();
    s.current.numbers.Reset();
    s.current.times.Reset();
    const bool split = s.layout.framesPerFile > 0;
    if (split && !s.current.file.Reset())
        keep("cannot close " + framesPath.string());
    const std::filesystem::path main = MainFile();
    if (split) {
        s.master = OpenMaster(main);
        if (s.master < 0)
            keep("cannot open " + main.string());
        else
            s.endTime = Id(H5Dopen2(s.master, "/entry/end_time", H5P_DEFAULT), H5Dclose);
    }
    if (s.endTime >= 0) {
        try {
            WriteTime(s.endTime, IsoTimeNow());
        } catch (const std::exception& e) {
            if (error.empty())
                error = e.what();
        }
    }
    s.endTime.Reset();
    if (s.master >= 0 && !s.master.Reset())
        keep("cannot close " + main.string());
    if (!error.empty())
        throw std::runtime_error(error);
}

}  // namespace detrecord
