#include <libxml/xmlerror.h>
#include <libxml/xmlversion.h>
#include <libxml/xmlwriter.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "host/cli/report_dfxml.h"
#include "host/platform/shown_text.h"
#include "host/report/hidden_data.h"

namespace {

const char kDfxmlNamespace[] = "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML";
const char kDublinCoreNamespace[] = "http://purl.org/dc/elements/1.1/";
// What DFXML has no element for (the virtual disk, its partitions' GPT
// names, the findings) is in elements of this namespace.
const char kVhdhostNamespace[] = "urn:vhdhost:report:1";

const xmlChar* x(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// XML takes neither control bytes (even as references) nor bytes that are
// not UTF-8: such text is written as vhdhost shows it on a terminal, and
// its own bytes are given in hex beside it where it names a file.
std::string xml_text(const std::string& text) { return shown_text(text); }
bool needs_escaping(const std::string& text) { return shown_text(text) != text; }

std::string hex_of(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// libxml2's writer, failing loudly: every call answers below 0 on an error.
// libxml2 also reports its errors (to standard error, unless told
// otherwise), and some it only reports: an allocation that failed deep in
// the writer may leave a call's answer as if it had worked. Every report
// while the writer lives is taken as its failure, a failed allocation as
// exhausted memory; none reaches standard error.
class xml_writer {
 public:
  xml_writer() {
    xmlSetStructuredErrorFunc(this, &xml_writer::on_error);
    xmlSetGenericErrorFunc(this, &xml_writer::on_generic_error);
    buffer_ = xmlBufferCreate();
    writer_ = buffer_ ? xmlNewTextWriterMemory(buffer_, 0) : nullptr;
    if (!writer_) {
      // Only memory lacks for these.
      release();
      throw std::bad_alloc();
    }
    check(xmlTextWriterSetIndent(writer_, 1));
    check(xmlTextWriterSetIndentString(writer_, x("  ")));
  }
  ~xml_writer() { release(); }
  xml_writer(const xml_writer&) = delete;
  xml_writer& operator=(const xml_writer&) = delete;

  void start_document() { check(xmlTextWriterStartDocument(writer_, "1.0", "UTF-8", nullptr)); }
  void start(const char* name) { check(xmlTextWriterStartElement(writer_, x(name))); }
  void start(const char* prefix, const char* name) {
    check(xmlTextWriterStartElementNS(writer_, x(prefix), x(name), nullptr));
  }
  void end() { check(xmlTextWriterEndElement(writer_)); }
  void attribute(const char* name, const std::string& value) {
    check(xmlTextWriterWriteAttribute(writer_, x(name), x(xml_text(value).c_str())));
  }
  void attribute(const char* name, uint64_t value) { attribute(name, std::to_string(value)); }
  void element(const char* name, const std::string& text) {
    check(xmlTextWriterWriteElement(writer_, x(name), x(xml_text(text).c_str())));
  }
  void element(const char* prefix, const char* name, const std::string& text) {
    check(xmlTextWriterWriteElementNS(writer_, x(prefix), x(name), nullptr,
                                      x(xml_text(text).c_str())));
  }
  void element(const char* name, uint64_t value) { element(name, std::to_string(value)); }
  void text(const std::string& text) {
    check(xmlTextWriterWriteString(writer_, x(xml_text(text).c_str())));
  }

  std::string finish() {
    check(xmlTextWriterEndDocument(writer_));
    check(xmlTextWriterFlush(writer_));
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer_)),
                       size_t(xmlBufferLength(buffer_)));
  }

 private:
  static void on_error(void* writer, xmlErrorPtr error) {
    static_cast<xml_writer*>(writer)->reported_ =
        error && error->code == XML_ERR_NO_MEMORY ? report::memory : report::other;
  }
  // The writer's lists report an allocation that failed only so ("Cannot
  // initialize memory for new link"), with no code to tell it by.
  static void on_generic_error(void* writer, const char* format, ...) {
    xml_writer& self = *static_cast<xml_writer*>(writer);
    if (format && std::strstr(format, "memory"))
      self.reported_ = report::memory;
    else if (self.reported_ == report::none)
      self.reported_ = report::other;
  }

  void check(int status) const {
    if (reported_ == report::memory) throw std::bad_alloc();
    if (status < 0 || reported_ != report::none) throw std::runtime_error("the XML writer failed");
  }

  void release() {
    if (writer_) xmlFreeTextWriter(writer_);
    if (buffer_) xmlBufferFree(buffer_);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlSetGenericErrorFunc(nullptr, nullptr);
  }

  enum class report { none, memory, other };

  xmlBufferPtr buffer_ = nullptr;
  xmlTextWriterPtr writer_ = nullptr;
  report reported_ = report::none;
};

// hashdigest elements, one per algorithm, as DFXML gives a digest.
void write_digests(xml_writer& out, const std::vector<digest_algorithm>& algorithms,
                   const std::vector<std::string>& digests) {
  for (size_t index = 0; index < digests.size(); ++index) {
    out.start("hashdigest");
    out.attribute("type", digest_name(algorithms[index]));
    out.text(digests[index]);
    out.end();
  }
}

// One byte_run: file_offset in the image file, img_offset on the virtual
// disk, where the bytes have such a place.
void write_run(xml_writer& out, const hidden_range& range) {
  out.start("byte_run");
  if (range.in_file) out.attribute("file_offset", range.file_offset);
  if (range.on_disk) out.attribute("img_offset", range.disk_offset);
  out.attribute("len", range.length);
  if (range.in_block) out.attribute("vhdhost:block", range.block);
  out.end();
}

void write_name(xml_writer& out, const char* element, const std::string& name) {
  out.element(element, name);
  if (needs_escaping(name)) out.element("vhdhost", "filename_bytes_hex", hex_of(name));
}

void write_disk(xml_writer& out, const file_record& record,
                const std::vector<digest_algorithm>& algorithms) {
  const image_pass_result& pass = record.pass;
  out.start("vhdhost", "disk");
  out.attribute("number", record.disk_index);
  out.attribute("size", record.disk->size());
  out.attribute("read", pass.disk_from_file_read ? "file" : "file_then_module");
  write_digests(out, algorithms, pass.disk_digests);
  for (const partition_digests& each : pass.partitions) {
    out.start("vhdhost", "partition");
    out.attribute("number", each.part.number);
    out.attribute("scheme", each.part.scheme);
    out.attribute("type", each.part.type);
    if (!each.part.type_name.empty()) out.attribute("type_name", each.part.type_name);
    if (!each.part.name.empty()) out.attribute("name", each.part.name);
    out.start("byte_runs");
    out.start("byte_run");
    out.attribute("img_offset", each.part.start);
    out.attribute("len", each.part.length);
    out.end();
    out.end();
    write_digests(out, algorithms, each.digests);
    out.end();
  }
  out.end();
}

// A hidden_data element per kind found: how many ranges and bytes, and a
// byte_run for each range listed.
void write_hidden(xml_writer& out, const image_pass_result& pass) {
  const std::vector<hidden_range>& hidden = pass.hidden;
  for (size_t first = 0; first < hidden.size();) {
    const hidden_kind kind = hidden[first].kind;
    const hidden_tally& tally = pass.hidden_tallies[size_t(kind)];
    out.start("vhdhost", "hidden_data");
    out.attribute("kind", hidden_kind_name(kind));
    out.attribute("meaning", hidden_kind_meaning(kind));
    out.attribute("ranges", tally.ranges);
    out.attribute("bytes", tally.bytes);
    out.start("byte_runs");
    for (; first < hidden.size() && hidden[first].kind == kind; ++first)
      write_run(out, hidden[first]);
    out.end();
    out.end();
  }
}

void write_unreadable(xml_writer& out, const char* where, const std::vector<byte_range>& ranges) {
  if (ranges.empty()) return;
  out.start("vhdhost", "unreadable");
  out.attribute("in", where);
  out.start("byte_runs");
  for (const byte_range& range : ranges) {
    out.start("byte_run");
    out.attribute(std::string(where) == "file" ? "file_offset" : "img_offset", range.offset);
    out.attribute("len", range.length);
    out.end();
  }
  out.end();
  out.end();
}

void write_file(xml_writer& out, const file_record& record,
                const std::vector<digest_algorithm>& algorithms) {
  out.start("fileobject");
  write_name(out, "filename", record.input->path);
  if (!record.input->file) {
    out.element("vhdhost", "error", record.input->failure);
    out.end();
    return;
  }
  if (!record.completed) {
    out.element("vhdhost", "error", record.error);
    out.end();
    return;
  }
  const image_pass_result& pass = record.pass;
  out.element("filesize", pass.file_size);
  write_digests(out, algorithms, pass.file_digests);
  out.start("vhdhost", "image");
  if (record.examined.is_image()) {
    out.attribute("type", record.records["type"].get<std::string>());
  } else {
    out.attribute("reason", record.examined.reason);
  }
  out.end();
  if (record.disk) write_disk(out, record, algorithms);
  for (const image_problem& problem : record.problems) {
    out.start("vhdhost", "problem");
    out.attribute("kind", problem.kind);
    if (problem.block) out.attribute("block", *problem.block);
    out.text(problem.text);
    out.end();
  }
  if (record.examined.is_image()) write_hidden(out, pass);
  write_unreadable(out, "file", pass.unreadable_file);
  write_unreadable(out, "disk", pass.unreadable_disk);
  out.end();
}

}  // namespace

bool dfxml_available() { return true; }

std::string report_dfxml(const std::vector<file_record>& records,
                         const std::vector<digest_algorithm>& algorithms) {
  xml_writer out;
  out.start_document();
  out.start("dfxml");
  out.attribute("xmloutputversion", "1.0");
  out.attribute("version", "1.2.0");
  out.attribute("xmlns", kDfxmlNamespace);
  out.attribute("xmlns:dc", kDublinCoreNamespace);
  out.attribute("xmlns:vhdhost", kVhdhostNamespace);
  out.start("metadata");
  out.element("dc", "type", "VHD image report");
  out.end();
  out.start("creator");
  out.attribute("version", "1.0");
  out.element("program", "vhdhost");
  out.element("version", VHDHOST_VERSION);
  out.start("library");
  out.attribute("name", "libxml2");
  out.attribute("version", LIBXML_DOTTED_VERSION);
  out.end();
  out.end();
  for (const file_record& record : records) write_file(out, record, algorithms);
  out.end();
  return out.finish();
}
