#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <thread>
#include <utility>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <expat.h>

struct zip;

// What the spreadsheet readers and writers share: an archive read from memory,
// an XML parse fed as the archive inflates, and a small streaming XML writer.

// A ZIP archive over bytes in memory. Throws SheetFileError when the bytes are
// not a whole archive.
class ZipReader
{
public:
    explicit ZipReader(std::string_view bytes);
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    bool Has(const std::string &name) const;
    // The whole entry; SheetFileError when it is missing or damaged.
    std::string Read(const std::string &name) const;
    // Feeds the entry to `parser` as it inflates, a piece at a time.
    template <typename Parser> void Parse(const std::string &name, Parser &parser) const
    {
        stream(
            name,
            [](void *context, const char *data, std::size_t size, bool last) {
                static_cast<Parser *>(context)->Feed(data, size, last);
            },
            &parser);
    }

private:
    using Piece = void (*)(void *context, const char *data, std::size_t size, bool last);
    void stream(const std::string &name, Piece piece, void *context) const;

    zip *m_archive = nullptr;
};

// An expat parse handing each element's local name (what follows its prefix)
// to the handler. Handler methods: Start(name, attributes),
// End(name), Text(data, size). A handler that finds a fault calls Fail.
class XmlParse
{
public:
    XmlParse();
    virtual ~XmlParse();
    XmlParse(const XmlParse &) = delete;
    XmlParse &operator=(const XmlParse &) = delete;

    // Throws SheetFileError, naming `what`, when the XML is malformed or the handler failed.
    void Feed(const char *data, std::size_t size, bool last);
    void Fail(std::string reason);
    void SetWhat(std::string what) { m_what = std::move(what); }

    // The local part of an element or attribute name: "c" of "x:c".
    static std::string_view Local(const char *name);
    // The attribute of that local name, or null.
    static const char *Attribute(const char **attributes, std::string_view local);

protected:
    virtual void Start(std::string_view name, const char **attributes) = 0;
    virtual void End(std::string_view name) = 0;
    virtual void Text(const char *data, std::size_t size) = 0;

private:
    XML_Parser m_parser;
    std::string m_failure;
    std::string m_what;
};

// Appends text with &, < and > escaped, and " too in an attribute value.
void AppendXmlEscaped(std::string_view utf8, std::string &out, bool attribute = false);

// Appends the UTF-8 of Windows-1251 name bytes for a cell; a control character,
// which XML cannot hold, becomes its visible picture (U+2400 on) and sets `changed`.
void AppendCellName(std::string_view bytes, std::string &utf8, bool &changed);

// Writes a ZIP archive of entries as the file `path`: small entries whole, the
// sheet from a generator called for more text until it gives none.
class ZipWriter
{
public:
    explicit ZipWriter(const std::string &path);
    ~ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    // `stored`: kept uncompressed, as an ODF mimetype must be.
    void Add(const std::string &name, std::string text, bool stored = false);
    // `more` appends the next piece of the entry to its argument; an empty piece ends it.
    using Generator = std::function<void(std::string &text)>;
    void AddStream(const std::string &name, Generator more);
    // Compresses and writes everything; EInOutError on failure.
    void Close();

private:
    void add(const std::string &name, void *source, bool stored);

    zip *m_archive = nullptr;
    std::string m_path;
    struct Stream;
    std::vector<std::unique_ptr<Stream>> m_streams; // each keeps what stopped its generator
    std::deque<std::string> m_texts;                // the entries added whole, kept until Close
};

// A sheet's rows as text, made in blocks ahead of the archive that reads them:
// a batch of blocks is made at once on the workers, on a thread of its own,
// while the batch before is compressed. What a block found (records a sheet
// cannot hold as they are) is told in record order, as the block is handed out.
class BlockText
{
public:
    struct Block
    {
        std::string text;
        std::vector<std::pair<std::size_t, std::string>> problems; // record, reason
    };
    // make(first, last, block) makes records [first, last) into a cleared block.
    using Make = std::function<void(std::size_t first, std::size_t last, Block &block)>;
    using Told = std::function<void(std::size_t record, const std::string &reason)>;

    BlockText(std::size_t count, Make make, Told told);
    ~BlockText();
    BlockText(const BlockText &) = delete;
    BlockText &operator=(const BlockText &) = delete;

    // Swaps the next block's text into `text`; false once every record is handed out.
    bool Next(std::string &text);

private:
    void startBatch();

    std::size_t m_count, m_next = 0;
    Make m_make;
    Told m_told;
    std::vector<Block> m_ready, m_making;
    std::size_t m_readyCount = 0, m_makingCount = 0, m_handed = 0;
    std::thread m_maker;
    std::exception_ptr m_failure;
};

// A sheet's entry: `head` when the archive first asks, then the rows as
// `rows` hands them out, then `tail`. `rows` is read at Close, so it lives till then.
void AddSheetStream(ZipWriter &archive, const std::string &name, ZipWriter::Generator head, BlockText &rows,
                    std::string tail);

// The deflate level the writers use: quick, and still a fifth of the XML's size.
constexpr int SheetCompressionLevel = 1;
