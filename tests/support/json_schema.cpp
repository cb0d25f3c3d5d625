#include "support/json_schema.h"

#include <fstream>

#include "support/image_checks.h"
#include "support/temp_dir.h"

namespace llf::test {

::testing::AssertionResult MatchesJsonSchema(const std::string& output) {
  const TempDir dir;
  const std::string path = (dir / "output.jsonl").string();
  std::ofstream(path, std::ios::binary) << output;
  const ToolRun run =
      RunTool({"python3", std::string(LLF_SOURCE_DIR) + "/tests/support/validate_json.py",
               std::string(LLF_SOURCE_DIR) + "/docs/llformat-json.schema.json", path});
  if (!run.started) return ::testing::AssertionFailure() << "python3 could not be run";
  if (run.exitCode != 0) {
    return ::testing::AssertionFailure() << "not as the schema says:\n" << run.output;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace llf::test
