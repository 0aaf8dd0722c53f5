/*
 * Loads semicolon-separated reference rows for the decimal tests, from the source tree named by
 * KOVRENA_TEST_SOURCE or else from beside this header; a file that can't be opened gives no rows,
 * not an error.
 */
#ifndef KOVRENA_TESTS_FOUNDATION_DECIMAIS_PYTHON_H
#define KOVRENA_TESTS_FOUNDATION_DECIMAIS_PYTHON_H

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

// Reference results computed once with Python's decimal module
// (dados/gera_decimais.py): the fields of every line of the given kind.
inline std::vector<std::vector<std::string>> linhasPython(char tipo) {
    const char* fonte = getenv("KOVRENA_TEST_SOURCE");
    std::string aqui(__FILE__);
    std::string pasta = fonte ? std::string(fonte) + "/tests/foundation" : aqui.substr(0, aqui.rfind('/'));
    std::ifstream in(pasta + "/dados/decimais_python.txt");
    std::vector<std::vector<std::string>> linhas;
    std::string linha;
    while (std::getline(in, linha)) {
        // Column 0 holds the kind and column 1 is skipped unread, so the fields start at 2.
        if (linha.size() < 2 || linha[0] != tipo) continue;
        std::vector<std::string> campos;
        size_t inicio = 2;
        for (size_t fim; (fim = linha.find(';', inicio)) != std::string::npos; inicio = fim + 1)
            campos.push_back(linha.substr(inicio, fim - inicio));
        // The rest after the last ';' is a field too: "A;1;2" gives "1" and "2".
        campos.push_back(linha.substr(inicio));
        linhas.push_back(campos);
    }
    return linhas;
}

#endif
