// Test helper: saves the configuration at `argv[1]` over and over until killed. The lists grow
// and shrink so that successive files differ in length. After the first round it writes one byte
// to standard output, so the test knows that saving is under way.

#include <unistd.h>

#include <string>

#include "configuration/configuration.h"

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    velnord::configuration::Configuration conf(argv[1], "sdns://save-loop");
    for (unsigned round = 0;; ++round) {
        velnord::structs::ExtraDnsServersConfiguration rules;
        for (unsigned i = 0; i < round % 40; ++i)
            rules.push_back({"*.rule" + std::to_string(i) + ".test", {"10.0.0." + std::to_string(i % 250)}});
        conf.SetExtraDnsServersConfiguration(std::move(rules));
        conf.SetEnabled(round % 2 == 0);
        if (round == 0) (void)::write(STDOUT_FILENO, "s", 1);
    }
}
