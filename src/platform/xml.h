// XML DOM with the observable behaviour the answer readers were written against:
// - the XML declaration, when present, is the document's first child node;
// - whitespace-only text nodes are dropped at load;
// - a node's Text() is the concatenated text of all its descendants;
// - GetElementsByTagName matches the full name, prefix included ("soapenv:Fault");
// - using a null node (a step to a node that is not there) throws ComError(E_POINTER);
// - comments and processing instructions are nodes of the tree ("#comment", the target's name);
// - a failed load returns false and leaves an empty document, never a crash; text that pugixml would
//   tolerate but that is not well-formed (two root elements, text outside the root, an attribute
//   given twice) fails too;
// - node text is UTF-8: an answer declared ISO-8859-1 (or with a UTF-16 byte order mark) is converted;
// - no DTD or external entity is ever resolved.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kx::platform {

class XmlDocument;

// A handle to a node of a document; valid while its document lives. Default-constructed or returned
// for a missing step, it is null: IsNull() is true and every other accessor throws ComError(E_POINTER).
class XmlNode {
 public:
  XmlNode() = default;

  bool IsNull() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }

  // "#document", "#text", "#cdata-section", "#comment", "xml" for the declaration, or the element's
  // full name.
  std::string NodeName() const;
  // Concatenated text of the node's descendants (for a text node, its own text).
  std::string Text() const;
  bool IsElement() const;

  XmlNode FirstChild() const;   // null when there is none
  XmlNode NextSibling() const;  // null when there is none
  XmlNode ParentNode() const;
  // The value of an attribute, empty when absent.
  std::string Attribute(const std::string& name) const;
  // Whether the element carries the attribute (an empty value counts).
  bool HasAttribute(const std::string& name) const;
  // Descendant elements with that full name, in document order.
  std::vector<XmlNode> GetElementsByTagName(const std::string& name) const;
  // The node and its descendants as XML text.
  std::string Xml() const;

 private:
  friend class XmlDocument;
  explicit XmlNode(void* node) : node_(node) {}
  void* node_ = nullptr;  // pugi::xml_node_struct*, kept opaque so pugixml stays out of callers
  void Require() const;
};

class XmlDocument {
 public:
  XmlDocument();
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Parses `text`; false (and an empty document) when it is not well-formed XML.
  bool LoadXml(const std::string& text);
  // Parses the file at `path`; false when it cannot be read or parsed.
  bool Load(const std::string& path);
  // Why the last load failed, for the log.
  const std::string& ParseError() const { return parseError_; }

  XmlNode FirstChild() const;       // the declaration when present, else the root element
  XmlNode DocumentElement() const;  // the root element; null when empty
  std::vector<XmlNode> GetElementsByTagName(const std::string& name) const;
  XmlNode AsNode() const;           // the document node itself ("#document")

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string parseError_;
};

// `text` with the five characters XML reserves written as references, so it can stand as element
// text or as an attribute value.
std::string EscapeXml(std::string_view text);

// A small document writer: elements with attributes and text, given back as text. Names and values
// are escaped as XML requires.
class XmlWriter {
 public:
  XmlWriter();
  ~XmlWriter();
  XmlWriter(const XmlWriter&) = delete;
  XmlWriter& operator=(const XmlWriter&) = delete;

  // Handles are indices of created elements, from 1; 0 is the document root slot (no element yet).
  using ElementId = int;
  // Creates an element below `parent` (-1 or 0 for the document's root element).
  // Throws ComError(E_INVALIDARG) for a name that is not an XML name, an unknown parent, or a second
  // root element; SetAttribute and SetText throw the same for an unknown element.
  ElementId CreateElement(const std::string& name, ElementId parent = -1);
  void SetAttribute(ElementId element, const std::string& name, const std::string& value);
  // Replaces the element's text (its child elements stay).
  void SetText(ElementId element, const std::string& text);
  // The document text, without indentation, and without an XML declaration unless `withDeclaration`
  // (then '<?xml version="1.0" encoding="UTF-8"?>'). Empty elements are written "<name/>".
  std::string ToText(bool withDeclaration = false) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kx::platform
