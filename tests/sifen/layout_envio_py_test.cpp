// The reference of the EnvioPY request against its reader: the committed
// docs/layout_envio_py.md is what the generator writes from the reader's
// field lists; a request holding every key of the reference, each at its
// group's place, has every one of them read; and every EnvioPY key the
// library's code names is in the reference.
#include <dirent.h>
#include <stdlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nfe/teste_nfe.h"
#include "teste_layout.h"

using nlohmann::json;

namespace {

// Resolves a path relative to the repository root. Without KOVRENA_TEST_SOURCE the root is the
// working directory, so the tests then have to be started from the source tree.
std::string fonte(const std::string& relativo) {
    const char* raiz = getenv("KOVRENA_TEST_SOURCE");
    return std::string(raiz ? raiz : ".") + "/" + relativo;
}

// One section of the reference. caminho keeps the leading "EnvioPY", while chaves holds only the
// key names, in table order.
struct Grupo {
    std::string caminho;   // "EnvioPY/DatosItem"
    bool lista = false;
    std::vector<std::string> chaves;
};

// The groups of the reference and the keys of its last table ("group|key").
std::vector<Grupo> grupos(const std::string& texto, std::set<std::string>* extras) {
    std::vector<Grupo> r;
    // Once a heading without a backtick sets this, nothing clears it: the key rows after it go to
    // extras, so that table has to come last in the document.
    bool naExtra = false;
    size_t i = 0;
    while (i < texto.size()) {
        size_t f = texto.find('\n', i);
        if (f == std::string::npos) f = texto.size();
        const std::string l = texto.substr(i, f - i);
        i = f + 1;
        // Has to be tested before the plain "## " prefix, which also matches these headings and
        // would end the groups at the first one.
        if (l.rfind("## `", 0) == 0) {
            r.emplace_back();
            // Drops the four opening characters and the closing backtick. "## `EnvioPY/DatosItem`"
            // has 22 characters, so 17 are kept from offset 4. The backtick must be the last
            // character of the line.
            r.back().caminho = l.substr(4, l.size() - 5);
        } else if (l.rfind("## ", 0) == 0) {
            naExtra = true;
        } else if (!r.empty() && !naExtra && l.rfind("A list", 0) == 0) {
            r.back().lista = true;
        } else if (l.rfind("| `", 0) == 0) {
            const size_t a = 3, b = l.find('`', a);
            if (naExtra) {
                // In the last table the second backticked cell is the key: "| `EnvioPY/A` | `B` |"
                // is stored as "EnvioPY/A|B".
                const size_t c = l.find('`', b + 1), d = l.find('`', c + 1);
                extras->insert(l.substr(a, b - a) + "|" + l.substr(c + 1, d - c - 1));
            } else if (!r.empty()) {
                r.back().chaves.push_back(l.substr(a, b - a));
            }
        }
    }
    return r;
}

TEST_F(TesteLayout, ReferenciaEnvioPYEscritaDasListas) {
    const std::string gerado = raiz + "layout_envio_py.md";
    // The quotes keep a path with spaces as one shell argument. A non-zero exit status ends the
    // test before the comparison.
    ASSERT_EQ(0, system(("'" + std::string(KOVRENA_GERA_LAYOUT_PY) + "' '" + gerado + "'").c_str()));
    EXPECT_EQ(lerArquivo(fonte("docs/layout_envio_py.md")), lerArquivo(gerado))
        << "docs/layout_envio_py.md is not what the field lists give: cmake --build build --target layout_envio_py_md";
}

TEST_F(TesteLayout, TodaChaveDaReferenciaEnvioPYLida) {
    std::set<std::string> extras;
    const std::vector<Grupo> g = grupos(lerArquivo(fonte("docs/layout_envio_py.md")), &extras);
    // Guards against a parse that finds next to nothing, with which the loops below would pass
    // without checking much.
    ASSERT_GT(g.size(), 30u);
    // Every key gets a value of its own; a list gets one entry.
    json envio = json::object();
    std::map<std::string, std::string> esperado;   // value -> key
    int n = 0;
    for (const Grupo& grupo : g) {
        json* no = &envio;
        // The root name is skipped because envio itself stands for it. For "EnvioPY/DatosItem" i
        // starts at 8, f is 17, the part is "DatosItem", and i = 18 ends the loop.
        size_t i = grupo.caminho.find('/') + 1;
        while (i <= grupo.caminho.size()) {
            size_t f = grupo.caminho.find('/', i);
            if (f == std::string::npos) f = grupo.caminho.size();
            const std::string parte = grupo.caminho.substr(i, f - i);
            i = f + 1;
            json& filho = (*no)[parte];
            bool ehLista = false;
            // Looks up the path walked so far, not the whole one: on the way to a group inside
            // DatosItem, the entry "EnvioPY/DatosItem" decides whether this step is a list.
            for (const Grupo& o : g) ehLista = ehLista || (o.lista && o.caminho == grupo.caminho.substr(0, f));
            if (ehLista) {
                // An array that is already there is kept, so a group and the groups nested in it
                // write into the same entry whichever comes first.
                if (!filho.is_array()) filho = json::array({json::object()});
                no = &filho[0];
            } else {
                if (!filho.is_object()) filho = json::object();
                no = &filho;
            }
        }
        ASSERT_FALSE(grupo.chaves.empty()) << grupo.caminho;
        for (const std::string& c : grupo.chaves) {
            // The values v1, v2 and so on never repeat, so a listed value alone tells which
            // documented key it came from, even where the listing shortens the path.
            const std::string v = "v" + std::to_string(++n);
            (*no)[c] = v;
            esperado[v] = grupo.caminho + "/" + c;
        }
    }
    LayoutIntegracionKovrena leitor(envio);
    ASSERT_TRUE(leitor.isAuthorized());
    ListagemLayout listagem(leitor.layout);
    std::set<std::string> lidos;
    for (const std::string& linha : listagem.linhas) {
        // A count line such as "DatosItem#1" has no equals sign. npos + 1 is 0, so v becomes the
        // whole line, which matches no expected value.
        const size_t igual = linha.find('=');
        const std::string v = linha.substr(igual + 1);
        const size_t barra = linha.rfind('/', igual);
        const std::string chave = linha.substr(barra == std::string::npos ? 0 : barra + 1,
                                               igual - (barra == std::string::npos ? 0 : barra + 1));
        auto e = esperado.find(v);
        // The documented path has to end in the name of the member that received the value. The
        // size test comes first so that the subtraction below it cannot wrap around.
        if (e != esperado.end() && e->second.size() > chave.size() &&
            e->second.compare(e->second.size() - chave.size(), chave.size(), chave) == 0)
            lidos.insert(e->second);
    }
    for (const auto& e : esperado) EXPECT_TRUE(lidos.count(e.second)) << e.second << " documented but not read";
}

// Every "/EnvioPY/..." path the library's sources name is in the reference.
TEST_F(TesteLayout, TodaChaveEnvioPYDoCodigoNaReferencia) {
    std::set<std::string> extras;
    const std::vector<Grupo> g = grupos(lerArquivo(fonte("docs/layout_envio_py.md")), &extras);
    std::set<std::string> documentados = extras, caminhos;
    for (const Grupo& grupo : g) {
        caminhos.insert(grupo.caminho);
        for (const std::string& c : grupo.chaves) documentados.insert(grupo.caminho + "|" + c);
    }
    int vistos = 0;
    // Only the files directly in these folders are scanned; readdir does not descend into
    // subfolders.
    for (const char* pasta : {"sifen", "service", "ledger", "documents", "transmission", "printing"}) {
        DIR* d = opendir(fonte(pasta).c_str());
        ASSERT_NE(d, nullptr) << pasta;
        while (struct dirent* e = readdir(d)) {
            const std::string nome = e->d_name;
            if (nome.size() < 4 || nome.compare(nome.size() - 4, 4, ".cpp") != 0) continue;
            const std::string texto = lerArquivo(fonte(std::string(pasta) + "/" + nome));
            for (size_t p = 0; (p = texto.find("\"/EnvioPY/", p)) != std::string::npos; p++) {
                const size_t f = texto.find('"', p + 1);
                // Skips the quote and the first slash, so the result has the form of
                // Grupo::caminho, as in "EnvioPY/DatosItem".
                const std::string caminho = texto.substr(p + 2, f - p - 2);
                vistos++;
                const size_t barra = caminho.rfind('/');
                const bool grupo = caminhos.count(caminho) > 0;
                // A path that is not a group is split at its last slash to fit the set:
                // "EnvioPY/DatosItem/CodPaisOrigen" is looked up as
                // "EnvioPY/DatosItem|CodPaisOrigen".
                EXPECT_TRUE(grupo || documentados.count(caminho.substr(0, barra) + "|" + caminho.substr(barra + 1)))
                    << pasta << "/" << nome << " names " << caminho << ", which docs/layout_envio_py.md lacks";
            }
        }
        closedir(d);
    }
    // Fails if the search finds hardly any paths, for instance after a change in how the sources
    // write them.
    EXPECT_GT(vistos, 20);
}

}  // namespace
