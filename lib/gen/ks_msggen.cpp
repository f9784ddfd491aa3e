// ks_msggen: turns a module's message source (the input format of gencat)
// into the C++ definition of its message table and a header that names
// each of its messages.
//
//     ks_msggen <module> <sets> <module>.msg <output>.cpp <output>.h
//
// The source holds one set; its messages, in file order, are the table's
// indexes 0, 1, ...; their numbers are the catalog numbers. Comment lines
// that gencat ignores carry what gencat has no place for: the table's
// fields
//
//     $ subsys: ks/imsg
//     $ library: ks_lib          (optional; "ks_lib" when absent)
//
// and, on the line right above each message, its name:
//
//     $ name: WordOk
//     17 "Ok: "
//
// The header gives <module>_msg::kMsgWordOk, the message's index (what
// imsg_print takes), and kCatWordOk, its catalog number. Code that names
// messages this way cannot drift when a line is inserted into the source:
// a hand-kept index would silently name the neighbouring message.
//
// <sets> is the registry of the catalog's set numbers, one "module set"
// line per module. The catalog holds the sets of all modules side by side,
// so a set number given twice would mix two modules' messages; the
// registry is refused then, and so is a source whose $set differs from
// the module's line.
//
// The same source compiled by gencat gives the catalog whose texts the
// table's look-ups find, so the escapes accepted here are exactly those that
// mean the same to both: \n \t \v \b \r \f \\ \" and octal \o to \ooo. gencat
// reads an octal escape greedily, so a digit after one must itself be
// written as an escape; an octal escape of four digits is refused.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Message {
    long number;
    std::string text;
    std::string name;
};

struct Source {
    std::string library = "ks_lib";
    std::string subsys;
    long set = -1;
    std::vector<Message> messages;
};

class ParseError {
public:
    explicit ParseError(std::string what) : what_(std::move(what)) {}
    const std::string &what() const { return what_; }

private:
    std::string what_;
};

// Decodes the escapes of `raw` from position `i` up to the closing quote
// (quote != 0) or the end.
std::string decode(const std::string &raw, size_t i, char quote)
{
    std::string out;
    while (i < raw.size()) {
        char c = raw[i++];
        if (quote != 0 && c == quote) {
            if (raw.find_first_not_of(" \t\r", i) != std::string::npos)
                throw ParseError("text after the closing quote");
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i >= raw.size())
            throw ParseError("backslash at the end of the text");
        c = raw[i++];
        switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case 'b': out += '\b'; break;
        case 'r': out += '\r'; break;
        case 'f': out += '\f'; break;
        case '\\': out += '\\'; break;
        default:
            if (quote != 0 && c == quote) {
                out += c;
            } else if (c >= '0' && c <= '7') {
                int value = c - '0';
                int digits = 1;
                while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9') {
                    if (digits == 3 || raw[i] > '7')
                        throw ParseError("a digit follows an octal escape: write it as an escape "
                                         "too, gencat would read it as part of the escape");
                    value = value * 8 + (raw[i++] - '0');
                    digits++;
                }
                if (value == 0 || value > 255)
                    throw ParseError("octal escape out of range 1..255");
                out += static_cast<char>(value);
            } else {
                throw ParseError(std::string("unknown escape \\") + c);
            }
        }
    }
    if (quote != 0)
        throw ParseError("missing closing quote");
    return out;
}

std::string after_prefix(const std::string &line, const std::string &prefix)
{
    std::string rest = line.substr(prefix.size());
    size_t b = rest.find_first_not_of(" \t");
    size_t e = rest.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : rest.substr(b, e - b + 1);
}

// A name becomes part of two identifiers (kMsg<Name>, kCat<Name>).
void check_name(const std::string &name)
{
    bool ok = !name.empty() && std::isupper(static_cast<unsigned char>(name[0]));
    for (unsigned char c : name)
        ok = ok && c < 128 && std::isalnum(c);
    if (!ok)
        throw ParseError("bad name '" + name + "': a capital letter, then letters and digits");
}

long parse_number(const std::string &text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        throw ParseError("bad number '" + text + "'");
    long n = std::strtol(text.c_str(), nullptr, 10);
    if (n < 1 || n > 32767)
        throw ParseError("number out of range 1..32767: " + text);
    return n;
}

Source parse(std::istream &in)
{
    Source src;
    char quote = 0;
    std::string line, physical;
    int lineno = 0, start = 0;
    std::string name;  // from the line above, for the message on this one
    std::map<std::string, int> named;  // name -> line of its message
    while (std::getline(in, physical)) {
        lineno++;
        if (line.empty())
            start = lineno;
        // A backslash at the very end joins the next line (as in gencat);
        // an escaped backslash does not.
        size_t tail = 0;
        while (tail < physical.size() && physical[physical.size() - 1 - tail] == '\\')
            tail++;
        if (tail % 2 == 1) {
            line += physical.substr(0, physical.size() - 1);
            continue;
        }
        line += physical;
        try {
            bool is_message = !line.empty() && line[0] != '$' &&
                              line.find_first_not_of(" \t\r") != std::string::npos;
            if (!name.empty() && !is_message)
                throw ParseError("the name " + name + " is not right above a message");
            if (line.empty() || line.find_first_not_of(" \t\r") == std::string::npos) {
            } else if (line.rfind("$ name:", 0) == 0) {
                name = after_prefix(line, "$ name:");
                check_name(name);
                if (named.count(name) != 0)
                    throw ParseError("the name " + name + " is already that of the message on line " +
                                     std::to_string(named[name]));
            } else if (line.rfind("$ subsys:", 0) == 0) {
                src.subsys = after_prefix(line, "$ subsys:");
            } else if (line.rfind("$ library:", 0) == 0) {
                src.library = after_prefix(line, "$ library:");
            } else if (line.rfind("$quote", 0) == 0) {
                std::string q = after_prefix(line, "$quote");
                if (q.size() != 1)
                    throw ParseError("$quote needs one character");
                quote = q[0];
            } else if (line.rfind("$set", 0) == 0) {
                if (src.set != -1)
                    throw ParseError("one $set per message source");
                std::string n = after_prefix(line, "$set");
                src.set = parse_number(n.substr(0, n.find_first_of(" \t")));
            } else if (line[0] == '$') {
                if (line.size() > 1 && line[1] != ' ' && line[1] != '\t' && line[1] != '\r')
                    throw ParseError("unsupported directive " + line);
            } else {
                if (src.set == -1)
                    throw ParseError("message before $set");
                size_t sep = line.find_first_of(" \t");
                if (sep == std::string::npos)
                    throw ParseError("message without text (gencat would delete it)");
                long number = parse_number(line.substr(0, sep));
                if (!src.messages.empty() && number <= src.messages.back().number)
                    throw ParseError("message numbers must rise");
                size_t text_start = sep + 1;
                char q = 0;
                if (quote != 0 && text_start < line.size() && line[text_start] == quote) {
                    q = quote;
                    text_start++;
                }
                if (name.empty())
                    throw ParseError("message " + std::to_string(number) +
                                     " has no name (a '$ name:' line right above it)");
                named[name] = start;
                src.messages.push_back({number, decode(line, text_start, q), name});
                name.clear();
            }
        } catch (const ParseError &e) {
            throw ParseError("line " + std::to_string(start) + ": " + e.what());
        }
        line.clear();
    }
    if (!line.empty())
        throw ParseError("line " + std::to_string(start) + ": continued past the end");
    if (!name.empty())
        throw ParseError("the name " + name + " at the end is not above a message");
    if (src.set == -1)
        throw ParseError("no $set");
    if (src.subsys.empty())
        throw ParseError("no '$ subsys:' line");
    if (src.messages.empty() || src.messages.size() > 32767)
        throw ParseError("a table holds 1 to 32767 messages");
    return src;
}

// A C string literal holding `text` exactly.
std::string literal(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 32 || c >= 127 || c == '?') {
            // Three octal digits always: a following digit cannot join.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string generate(const std::string &module, const std::string &input, const Source &src)
{
    std::ostringstream out;
    out << "// Layer 0 (base): data only.\n"
        << "// Generated by ks_msggen from " << input << "; do not edit.\n"
        << "#include \"ks/imsg.h\"\n\n"
        << "namespace {\n\n"
        << "const char *const texts[] = {\n";
    for (size_t i = 0; i < src.messages.size(); i++)
        out << "    /* " << i << " */ " << literal(src.messages[i].text) << ",\n";
    out << "};\n\nconst int16_t numbers[] = {\n";
    for (size_t i = 0; i < src.messages.size(); i++)
        out << "    " << src.messages[i].number << ",  // " << i << "\n";
    out << "};\n\n}  // namespace\n\n"
        << "extern \"C\" KS_API const ks_msg_table_t _" << module << "_ks_msg_table = {\n"
        << "    " << literal(src.library) << ", " << literal(src.subsys) << ", " << src.set
        << ", " << src.messages.size() << ", texts, numbers};\n";
    return out.str();
}

// The header that names the messages of `src`.
std::string generate_names(const std::string &module, const std::string &input, const Source &src)
{
    std::string guard = "KS_GEN_" + module + "_MSG_H";
    for (char &c : guard)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::ostringstream out;
    out << "// Generated by ks_msggen from " << input << "; do not edit.\n"
        << "// The messages of _" << module << "_ks_msg_table by name: kMsg<Name> is the\n"
        << "// message's index in the table, kCat<Name> its number in set kSet of the\n"
        << "// catalog.\n"
        << "#ifndef " << guard << "\n#define " << guard << "\n\n"
        << "namespace " << module << "_msg {\n\n"
        << "inline constexpr int kSet = " << src.set << ";\n\n"
        << "enum : int {\n";
    for (size_t i = 0; i < src.messages.size(); i++)
        out << "    kMsg" << src.messages[i].name << " = " << i << ",  // "
            << literal(src.messages[i].text) << "\n";
    out << "};\n\nenum : int {\n";
    for (const auto &m : src.messages)
        out << "    kCat" << m.name << " = " << m.number << ",\n";
    out << "};\n\n}  // namespace " << module << "_msg\n\n#endif\n";
    return out.str();
}

// The set that the registry `in` gives to `module`; refuses a registry that
// gives a set number (or a module) twice, whichever module is generated.
long registered_set(std::istream &in, const std::string &module)
{
    std::map<long, std::pair<std::string, int>> by_set;
    std::map<std::string, int> modules;
    long found = -1;
    std::string line;
    for (int lineno = 1; std::getline(in, line); lineno++) {
        try {
            std::istringstream fields(line.substr(0, line.find('#')));
            std::string name, number, extra;
            if (!(fields >> name))
                continue;
            if (!(fields >> number) || (fields >> extra))
                throw ParseError("a line is a module and its set number");
            long set = parse_number(number);
            if (modules.count(name) != 0)
                throw ParseError("module " + name + " is already registered on line " +
                                 std::to_string(modules[name]));
            auto taken = by_set.find(set);
            if (taken != by_set.end())
                throw ParseError("set " + number + " is already that of " + taken->second.first +
                                 " (line " + std::to_string(taken->second.second) + ")");
            modules[name] = lineno;
            by_set[set] = {name, lineno};
            if (name == module)
                found = set;
        } catch (const ParseError &e) {
            throw ParseError("line " + std::to_string(lineno) + ": " + e.what());
        }
    }
    if (found == -1)
        throw ParseError("no set registered for module " + module);
    return found;
}

// Writes `text` to `path` through a temporary name, so that a failed run
// leaves no output that the build would take as up to date.
bool write_whole(const std::string &path, const std::string &text)
{
    std::string tmp = path + ".tmp";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::cerr << "ks_msggen: can't write " << path << "\n";
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::cerr << "usage: ks_msggen module sets input.msg output.cpp output.h\n";
        return 2;
    }
    const std::string module = argv[1], sets = argv[2], input = argv[3];
    std::ifstream sets_in(sets, std::ios::binary);
    std::ifstream in(input, std::ios::binary);
    for (const auto &[stream, path] : {std::pair{&sets_in, sets}, std::pair{&in, input}})
        if (!*stream) {
            std::cerr << "ks_msggen: can't read " << path << "\n";
            return 1;
        }
    long set;
    try {
        set = registered_set(sets_in, module);
    } catch (const ParseError &e) {
        std::cerr << sets << ": " << e.what() << "\n";
        return 1;
    }
    std::string code, names;
    try {
        Source src = parse(in);
        if (src.set != set)
            throw ParseError("$set " + std::to_string(src.set) + ", but " + sets + " gives " +
                             module + " set " + std::to_string(set));
        code = generate(module, input, src);
        names = generate_names(module, input, src);
    } catch (const ParseError &e) {
        std::cerr << input << ": " << e.what() << "\n";
        return 1;
    }
    // Both or neither: the build would take either one alone as up to date.
    if (!write_whole(argv[5], names) || !write_whole(argv[4], code)) {
        std::remove(argv[5]);
        return 1;
    }
    return 0;
}
