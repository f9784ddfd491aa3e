// ks_msggen: turns a module's message source (the input format of gencat)
// into the C++ definition of its message table.
//
//     ks_msggen <module> <module>.msg <output>.cpp
//
// The source holds one set; its messages, in file order, are the table's
// indexes 0, 1, ...; their numbers are the catalog numbers. Two comment
// lines that gencat ignores name the table's fields that gencat has no
// place for:
//
//     $ subsys: ks/imsg
//     $ library: ks_lib          (optional; "ks_lib" when absent)
//
// The same source compiled by gencat gives the catalog whose texts the
// table's look-ups find, so the escapes accepted here are exactly those that
// mean the same to both: \n \t \v \b \r \f \\ \" and octal \o to \ooo. gencat
// reads an octal escape greedily, so a digit after one must itself be
// written as an escape; an octal escape of four digits is refused.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Message {
    long number;
    std::string text;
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
            if (line.empty() || line.find_first_not_of(" \t\r") == std::string::npos) {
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
                src.messages.push_back({number, decode(line, text_start, q)});
            }
        } catch (const ParseError &e) {
            throw ParseError("line " + std::to_string(start) + ": " + e.what());
        }
        line.clear();
    }
    if (!line.empty())
        throw ParseError("line " + std::to_string(start) + ": continued past the end");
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

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::cerr << "usage: ks_msggen module input.msg output.cpp\n";
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::cerr << "ks_msggen: can't read " << argv[2] << "\n";
        return 1;
    }
    std::string code;
    try {
        code = generate(argv[1], argv[2], parse(in));
    } catch (const ParseError &e) {
        std::cerr << argv[2] << ": " << e.what() << "\n";
        return 1;
    }
    // Write through a temporary name so that a failed run leaves no output
    // that the build would take as up to date.
    std::string tmp = std::string(argv[3]) + ".tmp";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << code;
    out.close();
    if (!out || std::rename(tmp.c_str(), argv[3]) != 0) {
        std::cerr << "ks_msggen: can't write " << argv[3] << "\n";
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
