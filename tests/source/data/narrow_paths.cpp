// Each form the check must catch, one per line from line 3 on (never compiled).
// A mention in a comment, std::filesystem::path(text), is not code.
bool exists(const std::string& p) { return std::filesystem::is_regular_file(std::filesystem::path(p)); }
const std::string shown = "saved to " + target.string();
const auto name8 = file.u8string();
const fs::path folder{value};
const fs::path fine = fs::path(u8"Nguyễn") / L"logs" / "history.db";
