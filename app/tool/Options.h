#pragma once
// The one option parser of the tool's commands: each command declares the
// options it takes, and the words are read the same way everywhere. "--" ends
// the options (a file after it may be named "-x"), "-" is a word like any
// other (standard output where a command takes it), an option that takes a
// value is given at most once, and anything else that starts with "-" is
// refused with the command's name.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace capsule {

class OptionParser {
public:
    explicit OptionParser(std::string command) : command_(std::move(command)) {}

    // An option without a value.
    OptionParser& flag(const std::string& name, std::function<void()> set);
    // An option with a value; `also` is a second name for it ("--output" for "-o").
    OptionParser& value(const std::string& name, std::function<void(const std::string&)> take,
                        const std::string& also = "");

    // Reads the words and returns the others, in order.
    std::vector<std::string> parse(const std::vector<std::string>& words) const;

private:
    struct Option {
        bool takesValue = false;
        std::function<void()> set;
        std::function<void(const std::string&)> take;
    };
    std::string command_;
    std::map<std::string, Option> options_;
    std::map<std::string, std::string> names_;  // what each name is a name of
};

// The value of a numeric option (`flag` names it in the message), 0 or more.
int64_t NumberArg(const std::string& flag, const char* value);

}  // namespace capsule
