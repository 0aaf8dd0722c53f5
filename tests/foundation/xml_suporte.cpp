/*
 * Gives the XML tests their surroundings: a logger writing into each test's own base directory,
 * with its lines read back for counting, plus fixture files, shell commands and the built-in
 * schemas written to disk. The log must be synchronised before it is read and before the directory
 * is torn down.
 */
#include "xml_suporte.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "esquemas_embutidos.h"
#include "foundation/log.h"

void TesteXml::SetUp() {
    TesteComDiretorio::SetUp();
    Logger.inicia();
    Logger.sincroniza();   // the next line opens a file in this test's base
}

void TesteXml::TearDown() {
    Logger.sincroniza();
    TesteComDiretorio::TearDown();
}

std::vector<std::string> TesteXml::linhasLog() {
    Logger.sincroniza();
    std::vector<std::string> linhas;
    DIR* d = opendir(base.c_str());
    if (!d) return linhas;
    // Log files are picked by name prefix; readdir gives no fixed order, so lines from different
    // files may come in any order.
    while (struct dirent* e = readdir(d)) {
        std::string nome = e->d_name;
        if (nome.rfind("kovrenafrmwrk", 0) != 0) continue;
        std::istringstream in(lerArquivo(base + nome));
        std::string l;
        while (std::getline(in, l)) linhas.push_back(l);
    }
    closedir(d);
    return linhas;
}

int TesteXml::contaLog(const std::string& texto) {
    int n = 0;
    for (const auto& l : linhasLog())
        if (l.find(texto) != std::string::npos) n++;
    return n;
}

std::string fixture(const std::string& nome) {
    // Without the variable the path starts at the current directory. A file that cannot be opened
    // gives an empty string.
    const char* fonte = getenv("KOVRENA_TEST_SOURCE");
    std::string caminho = std::string(fonte ? fonte : ".") + "/tests/foundation/dados/" + nome;
    std::ifstream in(caminho, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int executa(const std::string& comando, std::string* saida) {
    std::string completo = comando + " 2>&1";
    FILE* p = popen(completo.c_str(), "r");
    if (!p) return -1;
    std::string texto;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) texto.append(buf, n);
    int st = pclose(p);
    if (saida) *saida = texto;
    // A command killed by a signal has no exit status and counts as -1, as does a failed popen.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool temFerramenta(const char* nome) {
    return executa(std::string("command -v ") + nome + " >/dev/null") == 0;
}

void gravaEsquemasEmbutidos(const std::string& pasta) {
    mkdir(pasta.c_str(), 0700);
    for (const EsquemaEmbutido* e = esquemasEmbutidos; e->nome; e++) {
        std::ofstream out(pasta + "/" + e->nome, std::ios::binary);
        out.write((const char*)e->dados, (std::streamsize)e->tamanho);
    }
}
