#pragma once
// Checks what --json printed against the project's JSON Schema (docs/llformat-json.schema.json)
// with Debian's python3-jsonschema, so a test sees a field renamed or mistyped at once.
#include <string>

#include <gtest/gtest.h>

namespace llf::test {

// Every line of `output` must be a JSON document the schema accepts (a --list document or an
// event); there must be at least one.
::testing::AssertionResult MatchesJsonSchema(const std::string& output);

}  // namespace llf::test
