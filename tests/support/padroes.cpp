#include "padroes.h"

#include <regex>

bool casaPadrao(const std::string& texto, const std::string& padrao) {
    return std::regex_match(texto, std::regex(padrao));
}

std::vector<std::vector<std::string>> procuraPadrao(const std::string& texto, const std::string& padrao) {
    std::vector<std::vector<std::string>> r;
    std::regex re(padrao);
    for (std::sregex_iterator i(texto.begin(), texto.end(), re), fim; i != fim; ++i) {
        std::vector<std::string> grupos;
        for (const auto& g : *i) grupos.push_back(g.str());
        r.push_back(grupos);
    }
    return r;
}

std::string trocaPrimeiroPadrao(const std::string& texto, const std::string& padrao, const std::string& troca) {
    return std::regex_replace(texto, std::regex(padrao), troca, std::regex_constants::format_first_only);
}
