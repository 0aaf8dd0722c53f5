#ifndef KOVRENA_TESTES_PADROES_H
#define KOVRENA_TESTES_PADROES_H

// Regular expressions (ECMAScript, as std::regex) for test checks. std::regex
// is instantiated in one file only: in each test file it cost seconds of
// compile time.
#include <string>
#include <vector>

// The whole text matches the pattern.
bool casaPadrao(const std::string& texto, const std::string& padrao);
// Every match in the text, in order: for each, the whole match and then its
// groups.
std::vector<std::vector<std::string>> procuraPadrao(const std::string& texto, const std::string& padrao);
// The text with its first match replaced by troca ($1... name the groups).
std::string trocaPrimeiroPadrao(const std::string& texto, const std::string& padrao, const std::string& troca);

#endif
