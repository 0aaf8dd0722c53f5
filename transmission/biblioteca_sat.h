#ifndef KOVRENA_TRANSMISSION_BIBLIOTECA_SAT_H
#define KOVRENA_TRANSMISSION_BIBLIOTECA_SAT_H

#include <stddef.h>
#include <stdint.h>

#include <memory>

// The vendor library of a fiscal device, loaded at run time: its entry
// points called with a session number and the activation code. Each answer
// is copied at once (the vendor's text is never kept nor freed) and the copy
// stays valid until the next call or the binding's end. One thread at a time.
//
// Every vendor call runs on a thread of its own and has a deadline: past it
// the caller gets no answer (resultado() says PRAZO) and the call is left to
// finish by itself; the library stays loaded until it does. While such a
// call is still running, no other call of the same vendor library is made
// (resultado() says OCUPADO): the vendor is never entered twice at once
// because of us. Calls of one vendor library from other threads or bindings
// (a batch, the command port, the resend pass) wait for the running one,
// within their own deadline (past it: OCUPADO, nothing sent).
class BibliotecaDispositivo {
public:
    // What the last call gave.
    enum Resultado {
        RESPONDEU,   // an answer (kept, returned)
        NULA,        // the vendor returned NULL (or an answer over the bound)
        PRAZO,       // no return within the deadline: the call may still act
        OCUPADO,     // not called: an earlier call of this library still runs
        SEM_FUNCAO,  // not called: library or entry point missing
    };
    // Deadline of a call when none is set.
    static const long PRAZO_PADRAO_MS = 60000;

    // Longest answer taken; a longer one counts as malformed (no answer).
    static const size_t MAXIMO_RESPOSTA = 4u * 1024u * 1024u;
    // Session numbers reach the vendor reduced modulo this.
    static const int64_t MODULO_SESSAO = 1000000;

    ~BibliotecaDispositivo();
    BibliotecaDispositivo(const BibliotecaDispositivo&) = delete;
    BibliotecaDispositivo& operator=(const BibliotecaDispositivo&) = delete;

    char* enviarDadosVenda(int64_t sessao, const char* codigoAtivacao, const char* dados);
    char* cancelarUltimaVenda(int64_t sessao, const char* codigoAtivacao, const char* chave, const char* dados);
    char* consultarStatusOperacional(int64_t sessao, const char* codigoAtivacao);
    // "ConsultarNumeroSessao": what became of session consultada (the
    // device repeats that session's answer, or answers 11003 when it never
    // processed it).
    char* consultarNumeroSessao(int64_t sessao, const char* codigoAtivacao, int64_t consultada);

    Resultado resultado() const { return ultimoResultado; }
    // Milliseconds a call may take (at least 1).
    void definePrazo(long ms) { prazoMS = ms > 0 ? ms : 1; }
    // Calls of any binding still running past their deadline.
    static int chamadasPresas();

    bool carregada() const { return biblioteca != nullptr; }
    // The number the vendor gets for a session: its non-negative remainder.
    static int sessaoReduzida(int64_t sessao);

protected:
    struct Nomes {
        const char* classe;          // "BibliotecaSAT"
        const char* arquivoPadrao;   // "libSAT.so"
        const char* funcaoStatus;    // vendor symbol of the status query
    };
    BibliotecaDispositivo(const Nomes& nomes, const char* caminho);

private:
    typedef const char* (*FuncaoVenda)(int, const char*, const char*);
    typedef const char* (*FuncaoCancela)(int, const char*, const char*, const char*);
    typedef const char* (*FuncaoStatus)(int, const char*);
    typedef const char* (*FuncaoSessao)(int, const char*, int);
    struct Chamada;

    void carrega(const char* caminho);
    // Runs the call on its own thread within the deadline; keeps the answer.
    char* executa(const char* operacao, bool existe, std::shared_ptr<Chamada> c);
    static void roda(std::shared_ptr<Chamada> c, const void* chave);
    char* tomaResposta(const Chamada& c);

    Nomes nomes;
    char* ultimaResposta;
    // Shared with the calls still running: closed when the last one ends.
    std::shared_ptr<void> biblioteca;
    FuncaoVenda funcaoVenda;
    FuncaoCancela funcaoCancela;
    FuncaoStatus funcaoStatus;
    FuncaoSessao funcaoSessao;
    Resultado ultimoResultado;
    long prazoMS;
};

// SAT: "libSAT.so" by default, status entry "ConsultarStatusOperacional".
class BibliotecaSAT : public BibliotecaDispositivo {
public:
    explicit BibliotecaSAT(const char* caminho);
};

// MFE: "libMFE.so" by default, status entry "ConsultarStatusOperacionalMFE".
class BibliotecaMFE : public BibliotecaDispositivo {
public:
    explicit BibliotecaMFE(const char* caminho);
};

#endif
