// Fixture files fill a data folder for demos and tests. JSON, documented in docs/fixtures.md.
#pragma once

#include <stdexcept>
#include <string>

namespace kxhost {

// Applies the fixture text to the current data folder. All of it in one transaction where the
// database is concerned: a fixture that fails part-way leaves the database as it was.
// False with *error naming the first problem (with its JSON path).
bool LoadFixtureText(const std::string& json, std::string* error);
bool LoadFixtureFile(const std::string& path, std::string* error);

// Further fixture sections, for the parts of the host that keep data of their own (mapping
// variables, print-queue items, summary data, ...). A handler receives the section's JSON text and
// its JSON path ("printQueue", "clients[2].summary"), runs inside the fixture's database transaction
// (it works on CurrentDatabase()) and returns false with *error to make the whole fixture fail and
// leave the database as it was. Handlers run after the built-in sections, in the fixture's order.
// Registering a built-in name, or a name twice, is refused (false).
using FixtureSectionHandler = bool (*)(const std::string& json, const std::string& path, std::string* error);
using ClientFixtureSectionHandler = bool (*)(long familyId, long clientId, const std::string& json,
                                             const std::string& path, std::string* error);
bool RegisterFixtureSection(const std::string& name, FixtureSectionHandler handler);
bool RegisterClientFixtureSection(const std::string& name, ClientFixtureSectionHandler handler);

// A fixture's text (UTF-8, as JSON holds it) as the host stores it: Windows-1252, like everything the
// host keeps. Before any section runs the loader checks every text and every member name of the
// document and refuses the whole fixture, naming the JSON path, when one holds a character the code
// page cannot hold; so for a section handler this conversion cannot fail. Should it all the same, it
// throws FixtureTextError, which fails the fixture like a handler's error.
std::string FixtureHostText(const std::string& utf8);

class FixtureTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kxhost
