#pragma once
// Typed JSON records described as data: a schema lists a record's keys in order with their
// types, and Normalize checks a JSON value against it and writes the record again in its one
// normal form (keys in schema order, every listed key present, unknown keys dropped).

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_document.hpp"

namespace korvel::json {

enum class FieldType {
  Text,      // JSON string; empty: ""
  OptText,   // JSON string or null; empty: null
  Bool,      // empty: false
  OptBool,   // empty: null
  Int,       // integer without fraction or exponent in the signed 64-bit range; empty: 0
  OptInt,    // empty: null
  Number,    // any JSON number a double can approximate, written in its shortest form; empty: 0
  Time,      // RFC 3339 text; empty: the zero time
  TextList,  // array of strings; empty: null
  List,      // array of records; empty: null
  Record,    // nested record; empty: the record with every field empty
  Map,       // object of records, written with sorted keys; empty: null
};

struct Schema;

struct Field {
  std::string_view key;
  FieldType type;
  const Schema* schema = nullptr;  // for List, Record and Map
  bool omitWhenEmpty = false;      // left out of the normal form when absent or null
};

struct Schema {
  const char* name;
  std::vector<Field> fields;
};

// Where each top-level member's value lies in a normalised text.
struct FieldSpan {
  std::string key;
  size_t offset = 0;
  size_t length = 0;
};

// Writes the normal form of the value `id` of `doc` (an object or null) to `out`. Members the
// schema does not list are skipped without looking at their values. When `spans` is given, the
// position of each top-level value is recorded in it.
Status Normalize(const Document& doc, Document::Id id, const Schema& schema, std::string& out,
                 std::vector<FieldSpan>* spans = nullptr);

}  // namespace korvel::json
