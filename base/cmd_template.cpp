#include "base/cmd_template.h"

#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"

namespace tarvok {

namespace {

enum class Form { Bare, DoubleQuoted, Apostrophes };

// What a placeholder letter stands for in a style: all paths, the folder, or nothing.
enum class Stands { None, Paths, Dir };

Stands standsFor(char c, TemplateStyle style) {
    if (style == TemplateStyle::Verb) {
        if (c == '1' || c == 'L' || c == 'V') return Stands::Paths;
        if (c == 'W') return Stands::Dir;
        return Stands::None;
    }
    switch (c) {
    case '1': case 'L': case 'l': case 'V': case 'v': case 'u': case 'U': return Stands::Paths;
    default: return Stands::None;
    }
}

// The apostrophe form is a string literal of a script language (PowerShell ends it at any of
// U+0027 and U+2018..U+201B): each of them is doubled, and a double quote is escaped for the
// command line around it.
std::string inApostrophes(std::string_view value) {
    std::string out = "'";
    for (size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == '\'') {
            out += "''";
            continue;
        }
        if (c == '"') {
            out += "\\\"";
            continue;
        }
        // U+2018..U+201B are E2 80 98..9B in UTF-8.
        if (c == 0xE2 && i + 2 < value.size() && static_cast<unsigned char>(value[i + 1]) == 0x80) {
            const unsigned char last = static_cast<unsigned char>(value[i + 2]);
            if (last >= 0x98 && last <= 0x9B) {
                out.append(value.substr(i, 3));
                out.append(value.substr(i, 3));
                i += 2;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
    }
    out.push_back('\'');
    return out;
}

std::string apostrophesDoubled(std::string_view value) {
    std::string s = inApostrophes(value);
    return s.substr(1, s.size() - 2);
}

class Filler {
public:
    Filler(TemplateTarget target) : target_(target) {}

    // One value in its form; for the interpreter the value goes into the environment.
    // A value with a double quote is refused for every target: a program's line may be read by
    // cmd.exe too (a verb "cmd /c ..." or the shell's start of a batch file), which ends a quoted
    // part at that quote whatever escapes it.
    Status put(std::string& out, std::string_view value, Form form) {
        if (Status st = checkCommandLineValue(value); !st) return st;
        if (target_ == TemplateTarget::Process) {
            out += form == Form::Apostrophes ? inApostrophes(value) : quoteArgAlways(value);
            return {};
        }
        const std::string name = "TARVOK_ARG_" + std::to_string(env_.size());
        const std::string ref = "%" + name + "%";
        if (form == Form::Apostrophes) {
            env_.emplace_back(name, apostrophesDoubled(value));
            out += "'" + ref + "'";
        } else {
            env_.emplace_back(name, std::string(value));
            out += "\"" + ref + "\"";
        }
        return {};
    }

    Status putAll(std::string& out, const std::vector<std::string>& values, Form form) {
        for (size_t i = 0; i < values.size(); ++i) {
            if (i) out.push_back(' ');
            if (auto st = put(out, values[i], form); !st) return st;
        }
        return {};
    }

    std::vector<std::pair<std::string, std::string>> takeEnv() { return std::move(env_); }

private:
    TemplateTarget target_;
    std::vector<std::pair<std::string, std::string>> env_;
};

// Folds runs of blanks in the literal text of the template (values are left as they are).
void appendFolded(std::string& out, std::string_view literal, bool fold) {
    for (char c : literal) {
        if (fold && c == ' ' && !out.empty() && out.back() == ' ') continue;
        out.push_back(c);
    }
}

}  // namespace

Status checkCommandLineValue(std::string_view value) {
    if (value.find_first_of(std::string_view("\"\r\n\0", 4)) == std::string_view::npos) return {};
    return fail("名称含有双引号、换行或空字符，无法安全放入命令行: " + std::string(value));
}

Result<FilledArgs> fillTemplateArgs(std::string_view tmpl, const TemplateValues& values, TemplateStyle style,
                                    TemplateTarget target) {
    Filler filler(target);
    const bool openWith = style == TemplateStyle::OpenWith;
    // Open-with folds blanks when "%*" is dropped; the template is looked at once beforehand.
    const bool fold = openWith && tmpl.find("%*") != std::string_view::npos;
    const std::vector<std::string> first =
        values.paths.empty() ? std::vector<std::string>{} : std::vector<std::string>{values.paths.front()};
    const std::vector<std::string>& paths = openWith ? values.paths : first;

    std::string out;
    bool placed = false;
    size_t literalStart = 0;
    auto flushLiteral = [&](size_t end) {
        appendFolded(out, tmpl.substr(literalStart, end - literalStart), fold);
    };
    size_t i = 0;
    while (i < tmpl.size()) {
        // A quoted placeholder: "%X" or '%X'.
        if ((tmpl[i] == '"' || tmpl[i] == '\'') && i + 3 < tmpl.size() && tmpl[i + 1] == '%' && tmpl[i + 3] == tmpl[i]) {
            const char letter = tmpl[i + 2];
            const Form form = tmpl[i] == '"' ? Form::DoubleQuoted : Form::Apostrophes;
            const Stands st = standsFor(letter, style);
            const bool droppedAll = letter == '*' && openWith && form == Form::DoubleQuoted;
            if (st != Stands::None || droppedAll) {
                flushLiteral(i);
                if (st == Stands::Paths) {
                    if (auto s = filler.putAll(out, paths, form); !s) return std::unexpected(s.error());
                    placed = true;
                } else if (st == Stands::Dir) {
                    if (auto s = filler.put(out, values.dir, form); !s) return std::unexpected(s.error());
                    placed = true;
                }
                i += 4;
                literalStart = i;
                continue;
            }
        }
        if (tmpl[i] == '%' && i + 1 < tmpl.size()) {
            const char letter = tmpl[i + 1];
            const Stands st = standsFor(letter, style);
            if (st != Stands::None || letter == '*') {
                flushLiteral(i);
                if (st == Stands::Paths) {
                    if (auto s = filler.putAll(out, paths, Form::Bare); !s) return std::unexpected(s.error());
                    placed = true;
                } else if (st == Stands::Dir) {
                    if (auto s = filler.put(out, values.dir, Form::Bare); !s) return std::unexpected(s.error());
                    placed = true;
                }
                i += 2;
                literalStart = i;
                continue;
            }
        }
        ++i;
    }
    flushLiteral(tmpl.size());

    if (openWith) {
        if (!placed && !values.paths.empty()) {
            std::string list;
            if (auto s = filler.putAll(list, values.paths, Form::DoubleQuoted); !s) return std::unexpected(s.error());
            out = trim(out);
            out += (out.empty() ? "" : " ") + list;
        }
        out = trim(out);
    }
    return FilledArgs{std::move(out), filler.takeEnv()};
}

TemplateTarget templateTargetFor(std::string_view program) {
    std::string_view p = trimView(program);
    if (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
    if (p.size() < 4) return TemplateTarget::Process;
    const std::string_view ext = p.substr(p.size() - 4);
    return iequalsAscii(ext, ".bat") || iequalsAscii(ext, ".cmd") ? TemplateTarget::Batch : TemplateTarget::Process;
}

Result<TemplateCommand> commandFromTemplate(std::string_view program, std::string_view argTemplate,
                                            const TemplateValues& values, TemplateStyle style) {
    std::string_view prog = trimView(program);
    if (prog.size() >= 2 && prog.front() == '"' && prog.back() == '"') prog = prog.substr(1, prog.size() - 2);
    if (prog.empty()) return fail("命令为空");
    const TemplateTarget target = templateTargetFor(prog);
    auto args = fillTemplateArgs(argTemplate, values, style, target);
    if (!args) return std::unexpected(args.error());

    TemplateCommand cmd;
    if (target == TemplateTarget::Process) {
        cmd.commandLine = quoteArg(prog);
        if (!args->text.empty()) cmd.commandLine += " " + args->text;
        return cmd;
    }
    // The interpreter by its full path; "/v:off" keeps "!" plain, "/s" makes it take the text
    // after "/c" as it stands once the outer quotes are gone.
    if (Status st = checkCommandLineValue(prog); !st) return std::unexpected(st.error());
    cmd.application = systemProgramPath("cmd.exe");
    cmd.env.emplace_back("TARVOK_PROGRAM", std::string(prog));
    for (auto& e : args->env) cmd.env.push_back(std::move(e));
    cmd.commandLine = quoteArg(cmd.application) + " /d /v:off /s /c \"\"%TARVOK_PROGRAM%\"";
    if (!args->text.empty()) cmd.commandLine += " " + args->text;
    cmd.commandLine += "\"";
    return cmd;
}

Result<TemplateCommand> commandFromArgList(std::string_view program, const std::vector<std::string>& args) {
    std::string_view prog = trimView(program);
    if (prog.empty()) return fail("命令为空");
    TemplateCommand cmd;
    if (templateTargetFor(prog) == TemplateTarget::Process) {
        cmd.application = std::string(prog);
        std::vector<std::string> all{std::string(prog)};
        all.insert(all.end(), args.begin(), args.end());
        cmd.commandLine = buildCommandLine(all);
        return cmd;
    }
    if (Status st = checkCommandLineValue(prog); !st) return std::unexpected(st.error());
    Filler filler(TemplateTarget::Batch);
    std::string text;
    for (const std::string& a : args) {
        text.push_back(' ');
        if (a.empty()) {  // the interpreter leaves a reference to an empty variable as written
            text += "\"\"";
            continue;
        }
        if (auto st = filler.put(text, a, Form::DoubleQuoted); !st) return std::unexpected(st.error());
    }
    cmd.application = systemProgramPath("cmd.exe");
    cmd.env.emplace_back("TARVOK_PROGRAM", std::string(prog));
    for (auto& e : filler.takeEnv()) cmd.env.push_back(std::move(e));
    cmd.commandLine = quoteArg(cmd.application) + " /d /v:off /s /c \"\"%TARVOK_PROGRAM%\"" + text + "\"";
    return cmd;
}

}  // namespace tarvok
