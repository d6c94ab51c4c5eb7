// "quillbark-agent diagnose": the support report, from the running agent
// when one answers at the panel address, else from the files.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qb {

// 0 after the report and after --help, 2 for wrong flags.
int DiagnoseCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qb
