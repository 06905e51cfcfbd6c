/*
 * Reads and writes ZIP archives of XML through libzip and Expat, handling large entries in pieces.
 * On the reading side, an entry is inflated a piece at a time, ahead on a second thread where one
 * is available, and the pieces can be fed to an Expat parser that passes elements and text to
 * handlers. On the writing side, entries are only registered at first; closing the archive makes
 * libzip pull their text, and that is when generators run. Sheet rows are made in batches of
 * blocks, one batch being handed out while the next is made, so whatever a generator refers to
 * must outlive the close.
 */
#include "statement/sheets/SheetArchive.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <zip.h>

#include "statement/Parallel.h"
#include "statement/PayRecordFile.h"
#include "statement/Windows1251.h"
#include "statement/sheets/SheetFormat.h"

namespace {

std::string zipMessage(zip_error_t &error)
{
    // Copied before zip_error_fini, because the message text can belong to the error object.
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return message;
}

} // namespace

// The bytes are not copied: the 0 passed for libzip's free flag leaves them with the caller, who
// must keep them in place as long as the reader lives.
ZipReader::ZipReader(std::string_view bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr)
        throw SheetFileError("the archive cannot be read: " + zipMessage(error));
    m_archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (m_archive == nullptr) {
        // A successful open hands the source over to the archive; after a failed one it still
        // belongs to us.
        zip_source_free(source);
        throw SheetFileError("a damaged ZIP archive (" + zipMessage(error) + ")");
    }
    zip_error_fini(&error);
}

ZipReader::~ZipReader()
{
    zip_discard(m_archive);
}

bool ZipReader::Has(const std::string &name) const
{
    return zip_name_locate(m_archive, name.c_str(), 0) >= 0;
}

std::string ZipReader::Read(const std::string &name) const
{
    std::string text;
    stream(
        name,
        [](void *context, const char *data, std::size_t size, bool) {
            static_cast<std::string *>(context)->append(data, size);
        },
        &text);
    return text;
}

// Calls piece on the calling thread, in entry order, and ends with one call of size 0 marked as
// last. An empty entry gets just that final call.
void ZipReader::stream(const std::string &name, Piece piece, void *context) const
{
    zip_file_t *file = zip_fopen(m_archive, name.c_str(), 0);
    if (file == nullptr)
        throw SheetFileError("the archive holds no " + name);
    // Declared before the inflating thread, and that thread is joined on every way out, so the
    // entry is closed only once nobody reads from it.
    struct Closer
    {
        zip_file_t *file;
        ~Closer() { zip_fclose(file); }
    } closer{file};
    constexpr std::size_t PieceSize = 1 << 20;
    // Inflates one piece; its size, 0 at the end.
    auto inflate = [&](std::string &buffer) {
        buffer.resize(PieceSize);
        const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
        if (n < 0)
            throw SheetFileError("a damaged ZIP archive: " + name + " cannot be inflated (" + zip_file_strerror(file) +
                                 ")");
        return static_cast<std::size_t>(n);
    };
    // With a worker to spare, the next piece is inflated while this one is parsed.
    std::string buffers[2];
    auto inTurn = [&] {
        for (;;) {
            const std::size_t n = inflate(buffers[0]);
            piece(context, buffers[0].data(), n, n == 0);
            if (n == 0)
                return;
        }
    };
    if (Workers() < 2)
        return inTurn();
    // full[k] says who owns buffer k: false lets the inflater write it, true lets the parser read
    // it. The flags, sizes, stop and failure are touched under the mutex, while the buffers
    // themselves are used outside it by their current owner. Both sides start at buffer 0 and
    // alternate 0, 1, 0, 1, which keeps the pieces in order.
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t sizes[2] = {0, 0};
    bool full[2] = {false, false}, stop = false;
    std::exception_ptr failure;
    std::thread inflater;
    auto inflateAhead = [&] {
        for (std::size_t k = 0;; k ^= 1) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !full[k] || stop; });
                if (stop)
                    return;
            }
            std::size_t n = 0;
            try {
                n = inflate(buffers[k]);
            } catch (...) {
                std::lock_guard lock(mutex);
                // An exception leaving the thread's function would end the program, so it is kept
                // for the parsing side. With n still 0, the buffer is then marked full, which
                // wakes the parser and ends this loop.
                failure = std::current_exception();
            }
            {
                std::lock_guard lock(mutex);
                sizes[k] = n;
                full[k] = true;
            }
            changed.notify_all();
            if (n == 0)
                return;
        }
    };
    try {
        inflater = std::thread(inflateAhead);
    } catch (const std::system_error &) {
        return inTurn(); // no thread to be had: each piece inflated as it is needed
    }
    // Needed on success and failure alike: destroying a thread that is still joinable terminates
    // the program. Setting stop releases an inflater waiting for a buffer that will not be emptied
    // again.
    auto finish = [&] {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        inflater.join();
    };
    try {
        for (std::size_t k = 0;; k ^= 1) {
            std::size_t n;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return full[k]; });
                // Checked before the size, since a failed piece has size 0 and would otherwise
                // pass for a normal end. A failure can also show here while an earlier good piece
                // is still waiting; that piece is then dropped.
                if (failure)
                    std::rethrow_exception(failure);
                n = sizes[k];
            }
            piece(context, buffers[k].data(), n, n == 0);
            if (n == 0)
                break;
            {
                std::lock_guard lock(mutex);
                full[k] = false;
            }
            changed.notify_all();
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

XmlParse::XmlParse() : m_parser(XML_ParserCreate(nullptr))
{
    if (m_parser == nullptr)
        throw std::bad_alloc();
    // Expat keeps this address for its callbacks, so the object must stay where it was
    // constructed.
    XML_SetUserData(m_parser, this);
    XML_SetElementHandler(
        m_parser,
        [](void *self, const XML_Char *name, const XML_Char **attributes) {
            static_cast<XmlParse *>(self)->Start(Local(name), attributes);
        },
        [](void *self, const XML_Char *name) { static_cast<XmlParse *>(self)->End(Local(name)); });
    XML_SetCharacterDataHandler(m_parser, [](void *self, const XML_Char *data, int size) {
        static_cast<XmlParse *>(self)->Text(data, static_cast<std::size_t>(size));
    });
}

XmlParse::~XmlParse()
{
    XML_ParserFree(m_parser);
}

// Pieces must arrive in document order, with last set on the final one. The loop body runs even
// for size 0, because Expat must still be told that the document has ended in order to report a
// truncated one.
void XmlParse::Feed(const char *data, std::size_t size, bool last)
{
    // Expat takes an int's worth at a time.
    constexpr std::size_t Most = 1 << 30;
    do {
        const std::size_t piece = std::min(size, Most);
        // Final only when this piece uses up the rest: with last set and 2^30 + 5 bytes, the first
        // call passes 2^30 bytes as not final and the second passes 5 as final.
        const bool final = last && piece == size;
        if (XML_Parse(m_parser, data, static_cast<int>(piece), final) != XML_STATUS_OK) {
            // A stop asked for by Fail also surfaces as a parse error, so the recorded reason
            // takes precedence over Expat's own message.
            if (!m_failure.empty())
                throw SheetFileError(m_failure);
            throw SheetFileError("a damaged spreadsheet: " + m_what +
                                 " is not well-formed XML: " + XML_ErrorString(XML_GetErrorCode(m_parser)) +
                                 " at line " + std::to_string(XML_GetCurrentLineNumber(m_parser)));
        }
        data += piece;
        size -= piece;
    } while (size > 0);
}

// Meant to be called from a handler: it only stops the parser, and Feed throws once Expat has
// returned, so no exception passes through the C library. Expat may still deliver a callback after
// the stop, hence the first reason is kept.
void XmlParse::Fail(std::string reason)
{
    if (m_failure.empty())
        m_failure = std::move(reason);
    XML_StopParser(m_parser, XML_FALSE);
}

// Drops a namespace prefix, so "x:row" and "row" both give "row". The view points into the given
// name and lives no longer than it.
std::string_view XmlParse::Local(const char *name)
{
    for (const char *c = name; *c; ++c)
        if (*c == ':')
            return c + 1;
    return name;
}

// Expat passes names and values alternately, ended by a null. The returned value is Expat's
// memory, good only during the handler call; null means the attribute is absent.
const char *XmlParse::Attribute(const char **attributes, std::string_view local)
{
    for (; *attributes; attributes += 2)
        if (Local(attributes[0]) == local)
            return attributes[1];
    return nullptr;
}

void AppendXmlEscaped(std::string_view utf8, std::string &out, bool attribute)
{
    // Start of the run not yet copied. For "a<b", the "<" at 1 flushes "a", adds the entity and
    // moves this to 2; the final append copies "b". Bytes of multibyte UTF-8 characters are all
    // above 0x7F, so none can be mistaken for markup.
    std::size_t from = 0;
    for (std::size_t k = 0; k < utf8.size(); ++k) {
        const char c = utf8[k];
        const char *entity = c == '&'                ? "&amp;"
                             : c == '<'              ? "&lt;"
                             : c == '>'              ? "&gt;"
                             : c == '"' && attribute ? "&quot;"
                                                     : nullptr;
        if (entity == nullptr)
            continue;
        out.append(utf8.substr(from, k - from));
        out.append(entity);
        from = k + 1;
    }
    out.append(utf8.substr(from));
}

// Turns Windows-1251 bytes into UTF-8, showing control characters other than tab as visible
// symbols. The flag is only ever set here, so the caller must clear it beforehand.
void AppendCellName(std::string_view bytes, std::string &utf8, bool &changed)
{
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\t') || b == 0x7F) {
            // The symbols start at U+2400, encoded E2 90 80: byte 0x01 becomes E2 90 81, and 0x7F
            // becomes E2 90 A1, which is U+2421.
            const char picture[3] = {'\xE2', '\x90', static_cast<char>(b == 0x7F ? 0xA1 : 0x80 + b)};
            utf8.append(picture, 3);
            changed = true;
        } else if (b < 0x80) {
            utf8.push_back(c);
        } else {
            Windows1251::AppendUtf8(std::string_view(&c, 1), utf8);
        }
    }
}

// The generator's text handed to libzip as it asks for it.
struct ZipWriter::Stream
{
    Generator more;
    std::string text;
    std::size_t at = 0;
    bool done = false;
    zip_error_t error;
    std::exception_ptr failure;

    static zip_int64_t callback(void *self, void *data, zip_uint64_t length, zip_source_cmd_t command)
    {
        Stream &stream = *static_cast<Stream *>(self);
        switch (command) {
        case ZIP_SOURCE_OPEN:
            return 0;
        case ZIP_SOURCE_READ: {
            auto *out = static_cast<char *>(data);
            zip_uint64_t given = 0;
            // Fills the request across generator calls. With 4 bytes left, a request for 10 takes
            // those 4, asks for more, and takes 6 of the new text, leaving at = 6 for the next
            // read. Returning 0 tells libzip the entry is complete.
            while (given < length) {
                if (stream.at == stream.text.size()) {
                    if (stream.done)
                        break;
                    stream.text.clear();
                    stream.at = 0;
                    try {
                        stream.more(stream.text);
                    } catch (...) {
                        // Thrown again by Close: no exception may cross the archive library.
                        stream.failure = std::current_exception();
                        zip_error_set(&stream.error, ZIP_ER_INTERNAL, 0);
                        return -1;
                    }
                    if (stream.text.empty()) {
                        stream.done = true;
                        break;
                    }
                }
                const std::size_t n =
                    std::min<std::size_t>(static_cast<std::size_t>(length - given), stream.text.size() - stream.at);
                std::memcpy(out + given, stream.text.data() + stream.at, n);
                stream.at += n;
                given += n;
            }
            return static_cast<zip_int64_t>(given);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto *stat = static_cast<zip_stat_t *>(data);
            zip_stat_init(stat);
            stat->mtime = 315532800; // 1980-01-01, the earliest time ZIP holds: the same bytes every run
            stat->valid |= ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&stream.error, data, length);
        // Nothing to release: the ZipWriter owns the Stream.
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&stream.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

namespace {

// System errors keep their errno and memory shortage becomes bad_alloc, leaving code 101 for
// everything else libzip reports.
[[noreturn]] void raiseZipError(zip_error_t *error)
{
    const int system = zip_error_code_system(error);
    if (zip_error_system_type(error) == ZIP_ET_SYS && system != 0)
        throw InOutErrorFromErrno(system);
    if (zip_error_code_zip(error) == ZIP_ER_MEMORY)
        throw std::bad_alloc();
    throw EInOutError(101, zip_error_strerror(error));
}

} // namespace

ZipWriter::ZipWriter(const std::string &path) : m_path(path)
{
    int code = 0;
    m_archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (m_archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        raiseZipError(&error);
    }
}

// Reached with an open archive when Close was not called or failed; discarding then drops the
// pending entries instead of writing them.
ZipWriter::~ZipWriter()
{
    if (m_archive != nullptr)
        zip_discard(m_archive);
}

void ZipWriter::add(const std::string &name, void *source, bool stored)
{
    auto *zipSource = static_cast<zip_source_t *>(source);
    // Both callers pass on a source that may be null; libzip has then left the reason in the
    // archive's error.
    if (zipSource == nullptr)
        raiseZipError(zip_get_error(m_archive));
    const zip_int64_t index = zip_file_add(m_archive, name.c_str(), zipSource, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // Only a successful zip_file_add takes over the source. A name already in the archive is
        // refused and ends up here too.
        zip_source_free(zipSource);
        raiseZipError(zip_get_error(m_archive));
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(m_archive, entry, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 stored ? 0 : SheetCompressionLevel) != 0 ||
        zip_file_set_mtime(m_archive, entry, 315532800, 0) != 0)
        raiseZipError(zip_get_error(m_archive));
}

void ZipWriter::Add(const std::string &name, std::string text, bool stored)
{
    // libzip reads this memory during Close rather than now, so the text is kept until then and
    // must not move when later texts are added.
    m_texts.push_back(std::move(text));
    add(name, zip_source_buffer(m_archive, m_texts.back().data(), m_texts.back().size(), 0), stored);
}

void ZipWriter::AddStream(const std::string &name, Generator more)
{
    // Allocated separately so that the address given to libzip stays the same as m_streams grows.
    m_streams.push_back(std::make_unique<Stream>());
    Stream &stream = *m_streams.back();
    stream.more = std::move(more);
    zip_error_init(&stream.error);
    add(name, zip_source_function(m_archive, &Stream::callback, &stream), false);
}

void ZipWriter::Close()
{
    if (zip_close(m_archive) != 0) {
        // A generator's own exception is more telling than the internal error libzip was given in
        // its place, so it is looked for first. The archive stays open after a failed close, and
        // the destructor discards it.
        for (const auto &stream : m_streams)
            if (stream->failure)
                std::rethrow_exception(stream->failure);
        raiseZipError(zip_get_error(m_archive));
    }
    m_archive = nullptr;
}

namespace {
constexpr std::size_t BlockRecords = 8192;
}

// The first batch starts before the constructor returns, possibly on another thread that uses this
// object, so the object must not be moved and m_make must be ready to run at once, for several
// blocks in parallel.
BlockText::BlockText(std::size_t count, Make make, Told told)
    : m_count(count), m_make(std::move(make)), m_told(std::move(told)), m_ready(Workers()), m_making(Workers())
{
    startBatch();
}

BlockText::~BlockText()
{
    // The maker writes to the members, so they must not go away before it ends.
    if (m_maker.joinable())
        m_maker.join();
}

void BlockText::startBatch()
{
    const std::size_t start = m_next;
    // Rounds up to cover a short last block. For 20000 records and 4 workers this gives 3 blocks:
    // 0 to 8192, 8192 to 16384 and 16384 to 20000. Once all records are taken it gives 0, which
    // Next reads as the end.
    const std::size_t blocks =
        start < m_count ? std::min(m_making.size(), (m_count - start + BlockRecords - 1) / BlockRecords) : 0;
    m_next = std::min(m_count, start + blocks * BlockRecords);
    m_makingCount = blocks;
    auto work = [this, start, blocks] {
        try {
            RunParts(blocks, [&](std::size_t b) {
                Block &block = m_making[b];
                block.text.clear();
                block.problems.clear();
                const std::size_t first = start + b * BlockRecords;
                m_make(first, std::min(m_count, first + BlockRecords), block);
            });
        } catch (...) {
            // Read by Next only after joining the maker, so no lock is needed. It is not cleared,
            // so later calls to Next throw it again.
            m_failure = std::current_exception();
        }
    };
    try {
        if (blocks > 0 && m_making.size() > 1) {
            m_maker = std::thread(work);
            return;
        }
    } catch (const std::system_error &) {
        // No thread to be had: the batch is made here.
    }
    work();
}

bool BlockText::Next(std::string &text)
{
    // The finished batch is handed out in full before the next one is waited for, so a failure in
    // making shows only after the good blocks ahead of it.
    if (m_handed == m_readyCount) {
        if (m_maker.joinable())
            m_maker.join();
        if (m_failure)
            std::rethrow_exception(m_failure);
        if (m_makingCount == 0)
            return false;
        // After the swap the maker fills the buffers just handed out, while this side reads the
        // fresh ones; the join above is what makes this exchange possible.
        std::swap(m_ready, m_making);
        m_readyCount = m_makingCount;
        m_handed = 0;
        startBatch();
    }
    Block &block = m_ready[m_handed++];
    // The caller's old buffer goes into the block, where it is cleared and its memory reused for a
    // later batch.
    std::swap(text, block.text);
    // Problems are told here rather than while making, so they arrive on the caller's thread and
    // in block order.
    for (const auto &[record, reason] : block.problems)
        m_told(record, reason);
    return true;
}

// rows is held by reference and must live until the archive is closed. The head and each block
// must give some text, since an empty one would end the entry before its tail.
void AddSheetStream(ZipWriter &archive, const std::string &name, ZipWriter::Generator head, BlockText &rows,
                    std::string tail)
{
    archive.AddStream(name, [head = std::move(head), &rows, tail = std::move(tail), headed = false,
                             ended = false](std::string &text) mutable {
        if (!headed) {
            headed = true;
            head(text);
        } else if (!rows.Next(text) && !ended) {
            text.append(tail);
            ended = true;
        }
    });
}
