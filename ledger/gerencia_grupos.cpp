#include "ledger/gerencia_grupos.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_set>

#include "foundation/ambiente.h"
#include "foundation/fila.h"
#include "foundation/texto.h"
#include "ledger/doc_pendentes_erro.h"
#include "ledger/documento.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/grupo_documentos.h"

namespace {
// Temporaries older than this were left by a process killed mid-write.
const long IDADE_TEMPORARIO_ABANDONADO = 3600;
}  // namespace

GerenciaGrupos::GerenciaGrupos() : grupos(new Fila()), reunidos(new Fila()), diretoriosEmissao(nullptr) {}

GerenciaGrupos::~GerenciaGrupos() {
    limpaDocumentos();
    while (GrupoDocumentos* g = (GrupoDocumentos*)grupos->get()) delete g;
    delete grupos;
    delete reunidos;
    free(diretoriosEmissao);
}

void GerenciaGrupos::insereGrupo(GrupoDocumentos* grupo) {
    if (!grupo || !grupo->le_diretorio_grupo() || !*grupo->le_diretorio_grupo()) return;
    int n = grupos->length();
    for (int i = 0; i < n; i++)
        if (grupo->igual((GrupoDocumentos*)grupos->peek(i))) return;
    limpaTemporariosPendentes(expandePendentes(grupo->le_diretorio_grupo()), IDADE_TEMPORARIO_ABANDONADO);
    GrupoDocumentos* g = new GrupoDocumentos();
    g->copia(grupo);
    grupos->put(g);
}

void GerenciaGrupos::iniciaDiretorios(char* lista) {
    if (lista == diretoriosEmissao ||
        (lista && diretoriosEmissao && strcmp(lista, diretoriosEmissao) == 0))
        return;
    free(diretoriosEmissao);
    diretoriosEmissao = lista ? duplica(lista) : nullptr;
    if (!lista) return;
    Fila* pastas = split(lista, "|");
    int n = pastas->length();
    for (int i = 0; i < n; i++) {
        const char* pasta = (const char*)pastas->peek(i);
        // An empty item would name the file system's root.
        if (!pasta || !*pasta) continue;
        GrupoDocumentos temporario;
        temporario.configurar_diretorio(nullptr, pasta);
        temporario.umaVendaPorArquivo();
        insereGrupo(&temporario);
    }
    ApagaListaGenerica(pastas);
}

void GerenciaGrupos::removeGruposConfiguracoes() {
    limpaDocumentos();
    int esperas = 0;
    while (GrupoDocumentos* g = (GrupoDocumentos*)grupos->get()) {
        while (g->isDiretorioTravado() && esperas < 10) {
            dormeMS(1000);
            esperas++;
        }
        delete g;
    }
    free(diretoriosEmissao);
    diretoriosEmissao = nullptr;
}

Fila* GerenciaGrupos::buscaDocumentos() {
    limpaDocumentos();
    std::unordered_set<std::string> vistos;
    int n = grupos->length();
    for (int i = 0; i < n; i++) {
        GrupoDocumentos* g = (GrupoDocumentos*)grupos->peek(i);
        if (!g) continue;
        g->atualizar_lista();
        g->coleta_documentos(reunidos, vistos);
    }
    return reunidos;
}

Documento* GerenciaGrupos::buscaDocumento(char* hash) {
    if (!hash) return nullptr;
    int n = reunidos->length();
    for (int i = 0; i < n; i++) {
        Documento* d = (Documento*)reunidos->peek(i);
        char* h = d ? d->hash() : nullptr;
        if (h && strcmp(h, hash) == 0) return d;
    }
    return nullptr;
}

int GerenciaGrupos::insereDocumento(char* nome, char* dados, char* parametros) {
    int n = grupos->length();
    for (int i = 0; i < n; i++) {
        GrupoDocumentos* g = (GrupoDocumentos*)grupos->peek(i);
        if (g && g->inserir_documento(nome, dados, parametros) > 0) return 1;
    }
    return -1;
}

void GerenciaGrupos::removeDocumento(char* hash) {
    int n = grupos->length();
    for (int i = 0; i < n; i++)
        if (GrupoDocumentos* g = (GrupoDocumentos*)grupos->peek(i)) g->remover_documento_hash(hash);
}

void GerenciaGrupos::moveDiretorio(char* hash, char* subpasta, char* texto) {
    if (!hash || !subpasta) return;
    int n = grupos->length();
    for (int i = 0; i < n; i++) {
        GrupoDocumentos* g = (GrupoDocumentos*)grupos->peek(i);
        if (!g) continue;
        GrupoDocumentos* destino = g->busca_grupo(subpasta);
        if (!destino) destino = g->inserir_grupo(subpasta);
        if (!destino) continue;
        g->mover_documentos_hash(hash, destino->le_diretorio_grupo(), texto);
    }
}

int GerenciaGrupos::bloqueiaDocumentos() {
    GrupoDocumentos* g = (GrupoDocumentos*)grupos->peek(0);
    return g ? g->travarDiretorio() : 0;
}

void GerenciaGrupos::liberaDocumentos() {
    int n = grupos->length();
    for (int i = 0; i < n; i++)
        if (GrupoDocumentos* g = (GrupoDocumentos*)grupos->peek(i)) g->destravarDiretorio();
}

void GerenciaGrupos::limpaDocumentos() {
    while (Documento* d = (Documento*)reunidos->get()) delete d;
}

void GerenciaGrupos::novoDiretorio(char* nome) {
    int n = grupos->length();
    for (int i = 0; i < n; i++)
        if (GrupoDocumentos* g = (GrupoDocumentos*)grupos->peek(i)) g->inserir_grupo(nome);
}

int GerenciaGrupos::quantidadeGrupos() const {
    return grupos->length();
}

GrupoDocumentos* GerenciaGrupos::grupo(int i) const {
    return (GrupoDocumentos*)grupos->peek(i);
}

char* raizDocumentosPendentes(FonteParametros* configuracao) {
    char* remoto = diretorioRemotoContingencia(configuracao);
    return remoto ? remoto : duplica("$BASEDIR");
}
