// TabelaIBPT: a table file from the host or the download, and a download
// reply turned into a table file.
#include <string.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "config/tabela_ibpt.h"
#include "foundation/arquivos.h"
#include "fuzz_suporte.h"

namespace {

// Plain write: the library's own writer syncs to disk, far too slow here.
inline void escreveBase(const char* nome, const std::string& texto) {
    std::string caminho = std::string(diretorio_base_padrao()) + nome;
    FILE* f = fopen(caminho.c_str(), "wb");
    if (!f) return;
    fwrite(texto.data(), 1, texto.size(), f);
    fclose(f);
}

// The lookup as a plain scan: the first line that begins with "ncm;ex;",
// taken only when it splits into 13 fields (the last only when not empty).
bool referencia(const std::vector<std::string>& linhas, const std::string& ncm, const std::string& ex,
                std::string* codigo) {
    std::string chave = ncm + ";" + ex + ";";
    for (const std::string& l : linhas) {
        if (l.compare(0, chave.size(), chave) != 0) continue;
        size_t campos = 0, ini = 0;
        std::string primeiro;
        while (true) {
            size_t p = l.find(';', ini);
            if (p == std::string::npos) {
                if (ini < l.size()) campos++;
                break;
            }
            if (campos == 0) primeiro = l.substr(0, p);
            campos++;
            ini = p + 1;
        }
        if (campos != 13) return false;
        *codigo = primeiro.substr(0, 9);
        return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto = comoTexto(dados, tamanho);

    // The reply: when taken, one header and n rows of 13 fields, CR LF each.
    std::string tabela;
    size_t n = 0;
    std::string erro;
    if (converteRespostaIBPT(texto.c_str(), &tabela, &n, &erro)) {
        size_t linhas = 0;
        for (size_t p = 0; p < tabela.size();) {
            size_t fim = tabela.find("\r\n", p);
            EXIGE(fim != std::string::npos);
            std::string l = tabela.substr(p, fim - p);
            EXIGE(l.find('\n') == std::string::npos && l.find('\r') == std::string::npos);
            size_t separadores = 0;
            for (char c : l) separadores += c == ';';
            EXIGE(separadores == 12);
            linhas++;
            p = fim + 2;
        }
        EXIGE(tabela.empty() ? n == 0 : linhas == n + 1);
    } else {
        EXIGE(tabela.empty() && n == 0);
    }

    // The file: indexed lookups answer as the scan does.
    escreveBase("tabelaibptuf35.cfg", texto);
    TabelaIBPT t(1, "35", nullptr, nullptr, nullptr);
    t.CarregaTabela();
    if (!t.getTabelaCarregada()) return 0;
    std::vector<std::string> linhas;
    for (size_t p = 0; p < texto.size();) {
        size_t fim = texto.find('\n', p);
        if (fim == std::string::npos) {
            linhas.push_back(texto.substr(p));
            break;
        }
        linhas.push_back(texto.substr(p, fim - p));
        p = fim + 1;
    }
    std::vector<std::pair<std::string, std::string>> chaves = {{"22021000", ""}, {"22021000", "01"}, {"1;2", ""}, {"", ""}};
    for (size_t i = 0; i < linhas.size() && i < 8; i++) {
        size_t a = linhas[i].find(';');
        if (a == std::string::npos) continue;
        size_t b = linhas[i].find(';', a + 1);
        chaves.emplace_back(linhas[i].substr(0, a), b == std::string::npos ? "" : linhas[i].substr(a + 1, b - a - 1));
        chaves.emplace_back(linhas[i].substr(0, a), "zz");
    }
    for (auto& c : chaves) {
        RegistroAliqNCM_ r = t.pesquisaTabelaIBPT(c.first.c_str(), c.second.c_str(), "35");
        EXIGE(strnlen(r.codigo, sizeof(r.codigo)) < sizeof(r.codigo));
        EXIGE(strnlen(r.ex, sizeof(r.ex)) < sizeof(r.ex));
        // The two searches as described: the second only with an EX and a
        // result that does not begin with the NCM; each keeps what it finds.
        std::string esperado;
        if (!c.first.empty()) {
            referencia(linhas, c.first, c.second, &esperado);
            if (!c.second.empty() && esperado.compare(0, c.first.size(), c.first) != 0)
                referencia(linhas, c.first, "", &esperado);
        }
        EXIGE(esperado == r.codigo);
    }
    return 0;
}
