// Replays a harness without libFuzzer: runs LLVMFuzzerTestOneInput over every
// file of the folders (or the files) named on the command line, so the seed
// corpus and the kept reproducers run as ordinary tests.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_suporte.h"

namespace {
void junta(const std::string& caminho, std::vector<std::string>& arquivos) {
    struct stat st;
    if (stat(caminho.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        arquivos.push_back(caminho);
        return;
    }
    DIR* d = opendir(caminho.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        std::string nome = e->d_name;
        if (nome == "." || nome == ".." || nome[0] == '.') continue;
        junta(caminho + "/" + nome, arquivos);
    }
    closedir(d);
}
}  // namespace

int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> arquivos;
    for (int i = 1; i < argc; i++) junta(argv[i], arquivos);
    std::sort(arquivos.begin(), arquivos.end());
    if (arquivos.empty()) {
        fprintf(stderr, "nenhuma entrada\n");
        return 1;
    }
    for (const std::string& a : arquivos) {
        std::ifstream f(a, std::ios::binary);
        std::vector<char> dados((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        fprintf(stderr, "%s (%zu bytes)\n", a.c_str(), dados.size());
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(dados.data()), dados.size());
    }
    fprintf(stderr, "%zu entradas\n", arquivos.size());
    return 0;
}
