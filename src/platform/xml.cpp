/*
 * Reads and writes XML on top of pugixml. On the reading side a document owns the parsed tree and
 * hands out nodes that are bare pointers into it, so loading again invalidates the nodes taken
 * before. Text, tag and attribute searches share one iterative walk over the descendants. Loading
 * parses leniently first and then rejects what is not well-formed. On the writing side elements
 * are created into a second tree and addressed by index, and the tree is serialized on request.
 */
#include "platform/xml.h"

#include <pugixml.hpp>

#include <algorithm>
#include <sstream>
#include <string_view>

#include "platform/errors.h"
#include "platform/files.h"

namespace kx::platform {
namespace {

// Comments and processing instructions stay in the tree as they would in the DOM the readers were
// written for; whitespace-only text is dropped (no parse_ws_pcdata). DOCTYPE is skipped, never
// interpreted: pugixml does not expand declared or external entities.
constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi | pugi::parse_fragment;

// The inverse of internal_object(): nodes are stored as plain pointers and turned back into
// pugixml handles here. The pointer must come from a pugixml node, as the cast checks nothing.
pugi::xml_node Wrap(void* node) { return pugi::xml_node(static_cast<pugi::xml_node_struct*>(node)); }

// Visits the descendants of `root` in document order; `visit` returns whether to enter a node's
// children. Iterative, so that a hostile answer nested very deep cannot exhaust the stack.
template <typename Visit>
void WalkDescendants(const pugi::xml_node& root, Visit visit) {
  pugi::xml_node node = root.first_child();
  while (node) {
    if (visit(node) && node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != root && !node.next_sibling()) node = node.parent();
    // The climb above stops at an ancestor with a next sibling, or at `root`. Stopping at `root`
    // keeps the walk from running on into the siblings of `root`. For a root holding a (with child
    // b) and c, the order is a, b, up to a, c, up to the root, end.
    if (node == root) break;
    node = node.next_sibling();
  }
}

void CollectText(const pugi::xml_node& root, std::string& out) {
  WalkDescendants(root, [&](const pugi::xml_node& node) {
    // Comments and processing instructions are not part of an element's text.
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) out += node.value();
    return node.type() == pugi::node_element;
  });
}

void CollectElements(const pugi::xml_node& root, const std::string& name, std::vector<pugi::xml_node>& out) {
  WalkDescendants(root, [&](const pugi::xml_node& node) {
    if (node.type() != pugi::node_element) return false;
    if (name == "*" || name == node.name()) out.push_back(node);
    return true;
  });
}

// Sorting puts equal names side by side, so one pass over neighbours finds them: b, a, b becomes
// a, b, b. The views point into the tree's own strings, which the walk leaves unchanged. After a
// hit the walk enters no further children.
bool HasRepeatedAttribute(const pugi::xml_node& root) {
  bool repeated = false;
  std::vector<std::string_view> names;
  WalkDescendants(root, [&](const pugi::xml_node& node) {
    if (repeated || node.type() != pugi::node_element) return false;
    names.clear();
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) names.push_back(a.name());
    std::sort(names.begin(), names.end());
    repeated = std::adjacent_find(names.begin(), names.end()) != names.end();
    return !repeated;
  });
  return repeated;
}

std::string PrintNode(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// XmlNode

void XmlNode::Require() const {
  // pugixml answers calls on a null node with empty values, so without this check a missing step
  // would look like an empty element.
  if (node_ == nullptr) throw ComError(E_POINTER_HR, "Invalid pointer");
}

std::string XmlNode::NodeName() const {
  Require();
  pugi::xml_node node = Wrap(node_);
  switch (node.type()) {
    case pugi::node_document: return "#document";
    case pugi::node_pcdata: return "#text";
    case pugi::node_cdata: return "#cdata-section";
    case pugi::node_comment: return "#comment";
    case pugi::node_declaration: return "xml";
    case pugi::node_doctype: return "#doctype";
    default: return node.name();  // element or processing instruction: its (full) name
  }
}

std::string XmlNode::Text() const {
  Require();
  pugi::xml_node node = Wrap(node_);
  switch (node.type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata:
    case pugi::node_comment:
    case pugi::node_pi:
      return node.value();
    case pugi::node_declaration: {
      // The declaration's text is its pseudo-attributes, as written.
      std::string text;
      // Values are put in double quotes whichever quotes the source used, with one blank between
      // the pairs, as in version="1.0" encoding="UTF-8".
      for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        if (!text.empty()) text += ' ';
        text += std::string(a.name()) + "=\"" + a.value() + "\"";
      }
      return text;
    }
    default: {
      std::string text;
      // Elements and the document have no text of their own. An element holding x, a child element
      // with y, a comment and then z gives "xyz".
      CollectText(node, text);
      return text;
    }
  }
}

bool XmlNode::IsElement() const {
  Require();
  return Wrap(node_).type() == pugi::node_element;
}

XmlNode XmlNode::FirstChild() const {
  Require();
  return XmlNode(Wrap(node_).first_child().internal_object());
}

XmlNode XmlNode::NextSibling() const {
  Require();
  return XmlNode(Wrap(node_).next_sibling().internal_object());
}

XmlNode XmlNode::ParentNode() const {
  Require();
  return XmlNode(Wrap(node_).parent().internal_object());
}

std::string XmlNode::Attribute(const std::string& name) const {
  Require();
  pugi::xml_node node = Wrap(node_);
  // The pseudo-attributes of a declaration are attributes to pugixml too; they are left out here
  // and can be read through Text().
  if (node.type() != pugi::node_element) return {};
  return node.attribute(name.c_str()).value();
}

bool XmlNode::HasAttribute(const std::string& name) const {
  Require();
  pugi::xml_node node = Wrap(node_);
  return node.type() == pugi::node_element && node.attribute(name.c_str());
}

std::vector<XmlNode> XmlNode::GetElementsByTagName(const std::string& name) const {
  Require();
  std::vector<pugi::xml_node> found;
  // The search starts at the children, so the node itself is not in the result even when its name
  // matches. The name "*" matches every element.
  CollectElements(Wrap(node_), name, found);
  std::vector<XmlNode> result;
  result.reserve(found.size());
  for (const pugi::xml_node& n : found) result.push_back(XmlNode(n.internal_object()));
  return result;
}

std::string XmlNode::Xml() const {
  Require();
  pugi::xml_node node = Wrap(node_);
  if (node.type() != pugi::node_document) return PrintNode(node);
  std::string text;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) text += PrintNode(child);
  return text;
}

// ---------------------------------------------------------------------------------------------------
// XmlDocument

struct XmlDocument::Impl {
  pugi::xml_document doc;
};

XmlDocument::XmlDocument() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it; the
// header only declares Impl.
XmlDocument::~XmlDocument() = default;

bool XmlDocument::LoadXml(const std::string& text) {
  // Frees the old tree, so nodes obtained from an earlier load must not be used after this call,
  // even if it fails.
  impl_->doc.reset();
  parseError_.clear();
  // encoding_auto honours a byte order mark or an ISO-8859-1 declaration; node text is always UTF-8.
  pugi::xml_parse_result result =
      impl_->doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_auto);
  if (!result) {
    parseError_ = std::string(result.description()) + " at offset " + std::to_string(result.offset);
    impl_->doc.reset();
    return false;
  }
  // pugixml accepts several top-level elements, top-level text and repeated attributes; none of
  // these is well-formed XML.
  int elements = 0;
  // `elements` is a count and a marker at once: stray text or a declaration that is not the first
  // node sets it to 2, and anything above 1 is an error. Two roots count to 2; text before a root
  // sets 2, then the root makes it 3. Comments and processing instructions are allowed beside the
  // root.
  for (pugi::xml_node child = impl_->doc.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) ++elements;
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) elements = 2;
    if (child.type() == pugi::node_declaration && child != impl_->doc.first_child()) elements = 2;
  }
  // Fragment parsing accepts input without any element, such as empty text, so the missing root
  // has to be detected here.
  const char* problem = elements == 0 ? "no root element" : elements > 1 ? "content outside the root element" : nullptr;
  if (problem == nullptr && HasRepeatedAttribute(impl_->doc)) problem = "attribute given twice";
  if (problem != nullptr) {
    parseError_ = problem;
    impl_->doc.reset();
    return false;
  }
  return true;
}

bool XmlDocument::Load(const std::string& path) {
  std::string text;
  try {
    text = ReadFile(path);
  } catch (const FileError& e) {
    // LoadXml is not reached on this path, so the tree of an earlier load is dropped here to leave
    // the document empty.
    impl_->doc.reset();
    parseError_ = e.what();
    return false;
  }
  return LoadXml(text);
}

XmlNode XmlDocument::FirstChild() const { return XmlNode(impl_->doc.first_child().internal_object()); }

XmlNode XmlDocument::DocumentElement() const { return XmlNode(impl_->doc.document_element().internal_object()); }

std::vector<XmlNode> XmlDocument::GetElementsByTagName(const std::string& name) const {
  return AsNode().GetElementsByTagName(name);
}

// The document node exists even when nothing is loaded, so a tag search on an empty document gives
// an empty list instead of throwing.
XmlNode XmlDocument::AsNode() const { return XmlNode(impl_->doc.internal_object()); }

// ---------------------------------------------------------------------------------------------------
// XmlWriter

namespace {

// Takes an unsigned char because bytes of multi-byte UTF-8 characters, 0x80 and up, would be
// negative in a signed char and fail the test. Such bytes are accepted without decoding. The colon
// lets prefixed names through.
bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Names cannot be escaped; one that is not an XML name would make the output unreadable.
void RequireName(const std::string& name) {
  bool ok = !name.empty() && IsNameStart(static_cast<unsigned char>(name[0]));
  for (std::size_t i = 1; ok && i < name.size(); ++i) ok = IsNameChar(static_cast<unsigned char>(name[i]));
  if (!ok) throw ComError(E_INVALIDARG_HR, "Invalid XML name: " + name);
}

}  // namespace

struct XmlWriter::Impl {
  pugi::xml_document doc;
  std::vector<pugi::xml_node> nodes;  // [0] is the document, then the created elements in order

  // Rejects 0 as well, since that slot is the document and takes neither attributes nor text. The
  // reference points into the vector and is valid until the next element is added.
  pugi::xml_node& Element(ElementId id) {
    if (id <= 0 || static_cast<std::size_t>(id) >= nodes.size()) {
      throw ComError(E_INVALIDARG_HR, "Invalid element handle");
    }
    return nodes[static_cast<std::size_t>(id)];
  }
};

// The document fills slot 0, so the first created element gets handle 1.
XmlWriter::XmlWriter() : impl_(std::make_unique<Impl>()) { impl_->nodes.push_back(impl_->doc); }
XmlWriter::~XmlWriter() = default;

XmlWriter::ElementId XmlWriter::CreateElement(const std::string& name, ElementId parent) {
  RequireName(name);
  pugi::xml_node parentNode;
  if (parent == -1 || parent == 0) {
    // Checked before anything is appended, so a refused second root leaves the tree as it was.
    if (impl_->doc.document_element()) throw ComError(E_INVALIDARG_HR, "The document already has a root element");
    parentNode = impl_->doc;
  } else {
    parentNode = impl_->Element(parent);
  }
  pugi::xml_node element = parentNode.append_child(pugi::node_element);
  element.set_name(name.c_str());
  impl_->nodes.push_back(element);
  // Elements are appended and not removed, so a handle keeps its meaning for the writer's
  // lifetime.
  return static_cast<ElementId>(impl_->nodes.size() - 1);
}

void XmlWriter::SetAttribute(ElementId element, const std::string& name, const std::string& value) {
  RequireName(name);
  pugi::xml_node& node = impl_->Element(element);
  // An existing attribute is overwritten in place, so setting a name twice cannot produce the
  // repeated attribute that LoadXml rejects.
  pugi::xml_attribute attribute = node.attribute(name.c_str());
  if (!attribute) attribute = node.append_attribute(name.c_str());
  attribute.set_value(value.c_str());
}

void XmlWriter::SetText(ElementId element, const std::string& text) {
  pugi::xml_node& node = impl_->Element(element);
  // Replaces earlier text but keeps child elements.
  for (pugi::xml_node child = node.first_child(); child;) {
    // Read before the removal, which destroys `child` and its link to the next sibling.
    pugi::xml_node next = child.next_sibling();
    if (child.type() == pugi::node_pcdata) node.remove_child(child);
    child = next;
  }
  // The text goes in front of child elements, even those created earlier. Empty text adds no node,
  // so an element without children is still written in its short form.
  if (!text.empty()) node.prepend_child(pugi::node_pcdata).set_value(text.c_str());
}

std::string XmlWriter::ToText(bool withDeclaration) const {
  std::ostringstream out;
  // Written by hand because the declaration pugixml would add for UTF-8 names no encoding;
  // format_no_declaration below keeps it from adding that one as well.
  if (withDeclaration) out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  impl_->doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

// Works in a single pass, so the ampersands it writes are not escaped again, but one already
// starting a reference in the input is. Text for XmlWriter should not go through here first:
// pugixml escapes it on output.
std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace kx::platform
