// The XML DOM over arbitrary answer text: a load either fails and leaves an empty document, or gives
// a tree whose every node answers NodeName and Text, and whose search by name finds only elements of
// that name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/xml.h"

namespace {

volatile std::size_t gSink;

// Depth-first over an explicit stack, so a deeply nested document cannot exhaust the fuzzer's own
// stack.
void Walk(const kx::platform::XmlDocument& doc) {
  std::set<std::string> names;
  std::vector<kx::platform::XmlNode> pending{doc.AsNode()};
  while (!pending.empty()) {
    kx::platform::XmlNode node = pending.back();
    pending.pop_back();
    if (node.IsNull()) std::abort();
    const std::string name = node.NodeName();
    gSink = gSink + name.size() + node.Text().size() + node.Attribute("xmlns").size();
    if (node.IsElement() && names.size() < 8) names.insert(name);
    for (kx::platform::XmlNode child = node.FirstChild(); child; child = child.NextSibling()) {
      if (child.ParentNode().IsNull()) std::abort();
      pending.push_back(child);
    }
  }
  for (const std::string& name : names) {
    for (const kx::platform::XmlNode& found : doc.GetElementsByTagName(name)) {
      if (!found.IsElement() || found.NodeName() != name) std::abort();
    }
  }
  if (kx::platform::XmlNode root = doc.DocumentElement()) gSink = gSink + root.Xml().size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kx::platform::XmlDocument doc;
  if (!doc.LoadXml(text)) {
    if (!doc.DocumentElement().IsNull() || !doc.FirstChild().IsNull()) std::abort();
    return 0;
  }
  Walk(doc);
  // A step past the tree is a null node, and using it throws rather than crashing.
  try {
    (void)kx::platform::XmlNode().NodeName();
    std::abort();
  } catch (const kx::platform::ComError&) {
  }
  return 0;
}
