#include "foundation/texto_reutilizado.h"

#include <mutex>
#include <utility>
#include <vector>

#include "foundation/apos_fork.h"

namespace {

const size_t MAXIMO_GUARDADOS = 8;
const size_t CAPACIDADE_GUARDADA = 4u << 20;

struct Guardados {
    std::mutex mutex;
    std::vector<std::string> livres;
};

// Never destroyed: a text may end while static destructors run.
Guardados& guardados() {
    static Guardados* g = new Guardados();
    static const bool refeitaNoFilho = recriaSempreNoFilho(g->mutex);
    (void)refeitaNoFilho;
    return *g;
}

}  // namespace

TextoReutilizado::TextoReutilizado() {
    Guardados& g = guardados();
    std::lock_guard<std::mutex> trava(g.mutex);
    if (g.livres.empty()) return;
    // The roomiest: the texts made this way are mostly whole documents.
    size_t maior = 0;
    for (size_t i = 1; i < g.livres.size(); i++)
        if (g.livres[i].capacity() > g.livres[maior].capacity()) maior = i;
    texto.swap(g.livres[maior]);
    g.livres[maior].swap(g.livres.back());
    g.livres.pop_back();
}

TextoReutilizado::~TextoReutilizado() {
    if (texto.capacity() <= std::string().capacity() || texto.capacity() > CAPACIDADE_GUARDADA) return;
    texto.clear();
    Guardados& g = guardados();
    try {
        std::lock_guard<std::mutex> trava(g.mutex);
        if (g.livres.size() < MAXIMO_GUARDADOS) g.livres.push_back(std::move(texto));
    } catch (...) {
        // Not kept: freed with the object.
    }
}
