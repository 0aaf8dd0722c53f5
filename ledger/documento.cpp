#include "ledger/documento.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundation/disco.h"
#include "foundation/documento_xml.h"
#include "foundation/texto.h"
#include "ledger/gravacao_pendente.h"

Documento::Documento() : hashConteudo(nullptr), nome(nullptr), caminho(nullptr) {}

Documento::Documento(char* nomeArquivo, char* pasta) : hashConteudo(nullptr), nome(nullptr), caminho(nullptr) {
    if (!nomeArquivo || !pasta) return;
    nome = duplica(nomeArquivo);
    std::string c = std::string(pasta) + "/" + nomeArquivo;
    caminho = duplica(c.c_str());
}

Documento::Documento(char* nomeArquivo, char* pasta, char* texto) : Documento(nomeArquivo, pasta) {
    dados(texto);
}

Documento::~Documento() {
    free(hashConteudo);
    free(nome);
    free(caminho);
}

char* Documento::dados() {
    if (!caminho) return nullptr;
    return leArquivoRegular(expandePendentes(caminho), nullptr);
}

int Documento::dados(char* texto) {
    if (!caminho || !texto) return 0;
    size_t n = strlen(texto);
    if (n > 0x7fffffff || !substituiArquivoPendente(expandePendentes(caminho), texto, n)) return 0;
    esqueceHash();
    return (int)n;
}

int Documento::concatena(char* texto) {
    if (!caminho || !texto) return 0;
    size_t tamanhoAtual = 0;
    std::string c = expandePendentes(caminho);
    char* atual = leArquivoRegular(c, &tamanhoAtual);
    if (!atual) return 0;
    size_t n = strlen(texto);
    std::string novo(atual, tamanhoAtual);
    free(atual);
    novo.append(texto, n);
    if (n > 0x7fffffff || !substituiArquivoPendente(c, novo.data(), novo.size())) return 0;
    esqueceHash();
    etapaPendentes("acrescentado");
    return (int)n;
}

char* Documento::hash() {
    if (hashConteudo) return hashConteudo;
    char* texto = dados();
    if (!texto) return nullptr;
    hashConteudo = hashConteudoPendente(texto);
    free(texto);
    return hashConteudo;
}

Documento* Documento::copia() {
    Documento* d = new Documento();
    d->nome = nome ? duplica(nome) : nullptr;
    d->caminho = caminho ? duplica(caminho) : nullptr;
    // The hash was read from this same file moments ago by the listing.
    d->hashConteudo = hashConteudo ? duplica(hashConteudo) : nullptr;
    return d;
}

void Documento::apagar() {
    if (!caminho) return;
    std::string c = expandePendentes(caminho);
    if (discoAtual()->apaga(c.c_str()) == 0) sincronizaDiretorioPendentes(pastaDoArquivo(c));
}

int Documento::compara(Documento* outro) {
    if (!outro) return 0;
    char* a = hash();
    char* b = outro->hash();
    return a && b && strcmp(a, b) == 0 ? 1 : 0;
}

DocumentoXML* Documento::xml() {
    char* texto = dados();
    if (!texto) return nullptr;
    DocumentoXML* x = new DocumentoXML(strim(texto));
    x->nome(nome);
    free(texto);
    return x;
}

long Documento::tamanho() {
    if (!caminho) return 0;
    struct stat st;
    if (stat(expandePendentes(caminho).c_str(), &st) != 0) return 0;
    return (long)st.st_size;
}

void Documento::toString() {
    printf("\t- %s\n", nome ? nome : "");
}

void Documento::esqueceHash() {
    free(hashConteudo);
    hashConteudo = nullptr;
}
