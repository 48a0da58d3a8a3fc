/*
 * Matches a command's words against the options it declared, passing each value to a callback and
 * collecting the remaining words. One map leads from any spelling to the main name and a second
 * from there to the option, so two spellings share one entry. Callbacks run during the pass, so
 * those for earlier words have already taken effect when a later word is refused.
 */
#include "app/tool/Options.h"

#include "app/tool/Command.h"
#include "payload/Text.h"

#include <set>

namespace capsule {

OptionParser& OptionParser::flag(const std::string& name, std::function<void()> set) {
    options_[name] = Option{false, std::move(set), {}};
    names_[name] = name;
    return *this;
}

OptionParser& OptionParser::value(const std::string& name, std::function<void(const std::string&)> take,
                                  const std::string& also) {
    options_[name] = Option{true, {}, std::move(take)};
    names_[name] = name;
    if (!also.empty()) names_[also] = name;
    return *this;
}

std::vector<std::string> OptionParser::parse(const std::vector<std::string>& words) const {
    std::vector<std::string> others;
    std::set<std::string> given;
    bool options = true;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (!options || w.size() < 2 || w[0] != '-') {
            others.push_back(w);
            continue;
        }
        if (w == "--") {
            options = false;
            continue;
        }
        const auto name = names_.find(w);
        if (name == names_.end()) throw CommandLineError(command_ + ": unknown option " + w);
        const Option& option = options_.at(name->second);
        if (!option.takesValue) {
            option.set();
            continue;
        }
        if (i + 1 >= words.size() || words[i + 1].empty()) throw CommandLineError(w + " needs a value");
        // The main name is recorded, so "-o A --output B" counts as given twice. Flags never get
        // here and may be repeated.
        if (!given.insert(name->second).second) throw CommandLineError(w + " is given twice");
        // Takes the next word whatever it looks like, even one starting with "-", and steps past
        // it.
        option.take(words[++i]);
    }
    return others;
}

int64_t NumberArg(const std::string& flag, const char* value) {
    const auto v = ParseDecimal(value ? value : "");
    if (!v || *v < 0) throw CommandLineError(flag + " needs a number from 0 up, not \"" + (value ? value : "") + "\"");
    return *v;
}

}  // namespace capsule
