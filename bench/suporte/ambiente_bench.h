#ifndef KOVRENA_BENCH_AMBIENTE_BENCH_H
#define KOVRENA_BENCH_AMBIENTE_BENCH_H

#include <string>

#include "foundation/ambiente.h"

// A temporary folder with "app/" and "base/" inside, removed whole on
// destruction. Benchmarks never touch the real application directory.
class PastaBench {
public:
    PastaBench();
    ~PastaBench();
    PastaBench(const PastaBench&) = delete;
    PastaBench& operator=(const PastaBench&) = delete;

    bool ok() const { return !raiz.empty(); }
    std::string raiz;   // with its final '/'
    std::string app;
    std::string base;
};

// Application directory inside a PastaBench; the real clock and sleep.
class AmbienteBench : public Ambiente {
public:
    explicit AmbienteBench(const std::string& app) : dir(app) {}
    const char* diretorioAplicacao() override { return dir.c_str(); }

private:
    std::string dir;
};

// Installs an AmbienteBench over a fresh PastaBench and points both library
// directories at it; the destructor puts back what was there and removes it.
class InstalacaoBench {
public:
    InstalacaoBench();
    ~InstalacaoBench();
    InstalacaoBench(const InstalacaoBench&) = delete;
    InstalacaoBench& operator=(const InstalacaoBench&) = delete;

    PastaBench pasta;

private:
    AmbienteBench ambiente;
    Ambiente* anterior;
};

// The Paraguayan code tables in base, of realistic size (1,000 codes, 6,000
// cities, 250 countries, currencies, departments and districts), their files
// dated a day back as downloaded tables are.
void escreveTabelasParaguai(const std::string& base);

// A part a benchmark program plays when one of its benchmarks starts it as a
// process of its own, with KOVRENA_BENCH_PAPEL naming it: main runs that
// part's function instead of the benchmarks and returns its result.
struct PapelBench {
    PapelBench(const char* nome, int (*funcao)());
};
// -1 when no part has that name.
int rodaPapelBench(const char* nome);

class ControleSequencialBR;

// One number of series "1" (NFC-e, state 35, environment 2) reserved and
// confirmed; false when either step failed.
bool numeraUmaVez(ControleSequencialBR& controle, char* cnpj);

// A 50-item NFC-e (model 65, SP, simple-regime items) ready for the builder;
// with totTrib, each item and the totals carry vTotTrib.
std::string nfce50Itens(bool totTrib);
std::string nfceItens(int quantidade, bool totTrib);

// The same sale in the service's input layout (Envio), for company
// 11222333000181.
std::string envioItens(int quantidade);

// That company registered in this run's folder with a valid certificate and
// its QR-code data; false when a step failed.
bool registraEmpresaNFCe();

#endif
