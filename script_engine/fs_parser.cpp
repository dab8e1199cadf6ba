// Recursive-descent parser of the script language into the syntax tree, with Pascal
// operator precedence; nesting is bounded so hostile input cannot exhaust the stack.
#include "script_engine/fs_ast.h"

namespace {

// Turns script source into a syntax tree in one forward pass. The constructor tokenizes the whole
// text, then the grammar methods share one cursor into the token list, call each other by
// precedence and nesting, and take their nodes from the caller's TfsAst. Each method expects the
// cursor on its first token and leaves it just past its last one. The first error throws
// TfsCompileError, so there is no recovery and no partial result. A whole script enters through
// Program, a lone routine declaration through HeaderOnly.
class TParser {
 public:
  TParser(StringView src, TfsAst& ast) : FToks(fsTokenize(src)), FAst(ast) {}

  TfsNode* Program() {
    TfsNode* prog = New(TfsNK::Program);
    if (Is(TfsTok::kProgram)) {
      Next();
      Expect(TfsTok::Ident);
      Expect(TfsTok::Semi);
    }
    // The program name and the uses list are checked for syntax only; nothing from them is stored
    // in the tree.
    if (Is(TfsTok::kUses)) {
      Next();
      for (;;) {
        Expect(TfsTok::Ident);
        while (Is(TfsTok::Dot)) {  // dotted unit names
          Next();
          Expect(TfsTok::Ident);
        }
        if (Is(TfsTok::kIn)) {
          Next();
          Expect(TfsTok::Str);
        }
        if (!Is(TfsTok::Comma)) break;
        Next();
      }
      Expect(TfsTok::Semi);
    }
    Declarations(prog->Kids);
    prog->Body = Compound();
    Expect(TfsTok::Dot);
    return prog;
  }

  // Accepts one header with at most one semicolon after it. Any further token is an error, so a
  // body or a second declaration is rejected.
  TfsNode* HeaderOnly() {
    TfsNode* h = Header();
    if (Is(TfsTok::Semi)) Next();
    if (!Is(TfsTok::Eof)) Fail(u"Unexpected text after the declaration");
    return h;
  }

 private:
  // Not modified after construction. Methods rely on this when they keep a reference to a token
  // across Next() and read its text or position later.
  std::vector<TfsToken> FToks;
  size_t FPos = 0;
  TfsAst& FAst;
  // One count shared by types, routines, blocks, statements and expressions, so mixed nesting is
  // limited as a whole.
  int FDepth = 0;

  // Counts one level for the lifetime of a scope, so early returns also give it back. A level is a
  // guarded call, not a source bracket: in ((1)) Expr and Factor each count once per layer, which
  // makes six levels.
  struct TDepth {
    TParser& P;
    explicit TDepth(TParser& p) : P(p) {
      if (++P.FDepth > fsMaxNesting) P.Fail(u"Nesting too deep");
    }
    ~TDepth() { --P.FDepth; }
  };

  const TfsToken& Cur() const { return FToks[FPos]; }
  bool Is(TfsTok k) const { return Cur().Kind == k; }
  // For words that are special only in some places and arrive as ordinary identifiers. The
  // argument must be in upper case, as it is compared with the token's Upper.
  bool IsWord(const char16_t* upper) const { return Cur().Kind == TfsTok::Ident && Cur().Upper == upper; }
  void Next() {
    // The cursor stops on the last token instead of running off the list, so Cur() stays valid
    // however often this is called at the end.
    if (FPos + 1 < FToks.size()) ++FPos;
  }
  // Reports the position of the current token, so call it before moving past the offending one.
  [[noreturn]] void Fail(const String& msg) { throw TfsCompileError{Cur().Line, Cur().Col, msg}; }
  // Identifiers are quoted as written and other tokens go by their token name, for example: ';'
  // expected but 'foo' found.
  [[noreturn]] void Expected(const String& what) {
    String found = Cur().Kind == TfsTok::Ident ? u"'" + Cur().Text + u"'" : fsTokName(Cur().Kind);
    Fail(what + u" expected but " + found + u" found");
  }
  const TfsToken& Expect(TfsTok k) {
    if (!Is(k)) Expected(fsTokName(k));
    const TfsToken& t = Cur();
    Next();
    return t;
  }
  // Takes the position of the current token. Create the node before Next() if it should point at
  // its keyword; use NewAt when the cursor has already moved on.
  TfsNode* New(TfsNK k) { return FAst.New(k, Cur().Line, Cur().Col); }
  TfsNode* NewAt(TfsNK k, const TfsToken& t) { return FAst.New(k, t.Line, t.Col); }

  // ---- declarations ----

  void Declarations(std::vector<TfsNode*>& out) {
    // Sections may come in any order and repeat. The first token that opens no section ends the
    // loop without an error, and the caller then decides whether it fits, usually by requiring a
    // begin.
    for (;;) {
      if (Is(TfsTok::kVar)) {
        Next();
        // A section needs at least one entry and goes on while an identifier follows, since the
        // keyword is not repeated for each entry.
        do out.push_back(VarDecl());
        while (Is(TfsTok::Ident));
      } else if (Is(TfsTok::kConst)) {
        Next();
        do out.push_back(ConstDecl());
        while (Is(TfsTok::Ident));
      } else if (Is(TfsTok::kType)) {
        Next();
        do {
          TfsNode* n = New(TfsNK::TypeDecl);
          n->Name = Expect(TfsTok::Ident).Text;
          n->Upper = fsUpper(n->Name);
          Expect(TfsTok::Eq);
          n->TypeRef = Type();
          Expect(TfsTok::Semi);
          out.push_back(n);
        } while (Is(TfsTok::Ident));
      } else if (Is(TfsTok::kProcedure) || Is(TfsTok::kFunction)) {
        out.push_back(Routine());
      } else {
        return;
      }
    }
  }

  // Names and NameCols grow together, so the same index gives a name and its column.
  void NameList(TfsNode* n) {
    for (;;) {
      const TfsToken& t = Expect(TfsTok::Ident);
      n->Names.push_back(t.Text);
      n->NameCols.push_back(t.Col);
      if (!Is(TfsTok::Comma)) break;
      Next();
    }
  }

  // One node covers the whole name list: "a, b: Integer = 1;" gives two Names sharing one TypeRef
  // and one Value.
  TfsNode* VarDecl() {
    TfsNode* n = New(TfsNK::VarDecl);
    NameList(n);
    Expect(TfsTok::Colon);
    n->TypeRef = Type();
    if (Is(TfsTok::Eq)) {
      Next();
      n->Value = Expr();
    }
    Expect(TfsTok::Semi);
    return n;
  }

  TfsNode* ConstDecl() {
    TfsNode* n = New(TfsNK::ConstDecl);
    n->Name = Expect(TfsTok::Ident).Text;
    n->Upper = fsUpper(n->Name);
    if (Is(TfsTok::Colon)) {
      Next();
      n->TypeRef = Type();
    }
    Expect(TfsTok::Eq);
    n->Value = Expr();
    Expect(TfsTok::Semi);
    return n;
  }

  TfsNode* Type() {
    TDepth guard(*this);
    if (Is(TfsTok::kArray)) {
      TfsNode* n = New(TfsNK::TypeArray);
      Next();
      if (Is(TfsTok::LBracket)) {
        Next();
        // Each dimension adds a Range to the same node: array[0..2, 1..3] has two Kids, not an
        // array inside an array. The bounds are full expressions; Expr stops at ".." because that
        // is not an operator.
        for (;;) {
          TfsNode* r = New(TfsNK::Range);
          r->Low = Expr();
          Expect(TfsTok::DotDot);
          r->High = Expr();
          n->Kids.push_back(r);
          if (!Is(TfsTok::Comma)) break;
          Next();
        }
        Expect(TfsTok::RBracket);
      } else {
        n->IsDynamic = true;
      }
      if (!Is(TfsTok::kOf)) {
        // A bare "array" parameter: any list of values.
        if (n->IsDynamic) return n;
        // Only the form without bounds may leave out OF.
        Expected(u"'OF'");
      }
      Next();
      if (Is(TfsTok::kConst)) {
        // After "array of", const stands where an element type would, so it is stored as a
        // TypeName whose Upper is CONST.
        TfsNode* c = New(TfsNK::TypeName);
        c->Name = u"const";
        c->Upper = u"CONST";
        Next();
        n->TypeRef = c;
      } else {
        n->TypeRef = Type();
      }
      return n;
    }
    if (Is(TfsTok::kSet)) {
      TfsNode* n = New(TfsNK::TypeSet);
      Next();
      Expect(TfsTok::kOf);
      n->TypeRef = Type();
      return n;
    }
    // Checked separately to give a clearer message than the general one about a missing type
    // identifier.
    if (Is(TfsTok::kClass) || Is(TfsTok::kRecord)) Fail(u"Class and record declarations are not supported");
    TfsNode* n = New(TfsNK::TypeName);
    if (Is(TfsTok::Ident)) {
      n->Name = Cur().Text;
      n->Upper = Cur().Upper;
      Next();
      return n;
    }
    Expected(u"Type identifier");
  }

  TfsNode* Header() {
    TfsNode* n = New(TfsNK::Routine);
    n->IsFunction = Is(TfsTok::kFunction);
    if (!Is(TfsTok::kProcedure) && !Is(TfsTok::kFunction)) Expected(u"'PROCEDURE' or 'FUNCTION'");
    Next();
    const TfsToken& name = Expect(TfsTok::Ident);
    n->Name = name.Text;
    n->Upper = name.Upper;
    // Moves the node from the procedure or function keyword to the routine's name, so positions
    // taken from it point there.
    n->Line = name.Line;
    n->Col = name.Col;
    if (Is(TfsTok::LParen)) {
      Next();
      // Empty parentheses are allowed and give the same node as none.
      if (!Is(TfsTok::RParen)) {
        for (;;) {
          // One Param per group, not per name: "var a, b: Integer; c: String" gives two, the first
          // with two Names. Mode is assigned only when a keyword is present, and both type and
          // default value are optional.
          TfsNode* p = New(TfsNK::Param);
          if (Is(TfsTok::kVar)) {
            p->Mode = TfsParamMode::Var;
            Next();
          } else if (Is(TfsTok::kConst)) {
            p->Mode = TfsParamMode::Const;
            Next();
          } else if (Is(TfsTok::kOut)) {
            p->Mode = TfsParamMode::Out;
            Next();
          }
          NameList(p);
          if (Is(TfsTok::Colon)) {
            Next();
            p->TypeRef = Type();
          }
          if (Is(TfsTok::Eq)) {
            Next();
            p->Value = Expr();
          }
          n->Kids.push_back(p);
          if (!Is(TfsTok::Semi)) break;
          Next();
        }
      }
      Expect(TfsTok::RParen);
    }
    if (n->IsFunction) {
      Expect(TfsTok::Colon);
      n->ResultType = Type();
    }
    return n;
  }

  TfsNode* Routine() {
    // Routines nest through Declarations below, so this guard limits routines declared within
    // routines.
    TDepth guard(*this);
    TfsNode* n = Header();
    Expect(TfsTok::Semi);
    if (Is(TfsTok::kForward)) {
      Next();
      Expect(TfsTok::Semi);
      // A forward declaration ends here with no Decls or Body. The later full routine becomes a
      // node of its own; nothing here pairs the two.
      n->IsForward = true;
      return n;
    }
    Declarations(n->Decls);
    n->Body = Compound();
    Expect(TfsTok::Semi);
    return n;
  }

  // ---- statements ----

  TfsNode* Compound() {
    TDepth guard(*this);
    TfsNode* n = New(TfsNK::Block);
    Expect(TfsTok::kBegin);
    StatementList(n->Kids, TfsTok::kEnd);
    Expect(TfsTok::kEnd);
    return n;
  }

  // Stops in front of a terminator and leaves it for the caller to consume. Eof as end2 or end3
  // means "not used"; if the source really ends here, Statement fails because it finds no
  // expression.
  void StatementList(std::vector<TfsNode*>& out, TfsTok end1, TfsTok end2 = TfsTok::Eof,
                     TfsTok end3 = TfsTok::Eof) {
    for (;;) {
      // Testing before each statement allows an empty list and a semicolon before the terminator:
      // "begin a; end" yields one child, with no Empty node after it.
      if (Is(end1) || (end2 != TfsTok::Eof && Is(end2)) || (end3 != TfsTok::Eof && Is(end3))) return;
      out.push_back(Statement());
      if (Is(TfsTok::Semi)) {
        Next();
        continue;
      }
      if (Is(end1) || (end2 != TfsTok::Eof && Is(end2)) || (end3 != TfsTok::Eof && Is(end3))) return;
      Expected(u"';'");
    }
  }

  TfsNode* Statement() {
    TDepth guard(*this);
    switch (Cur().Kind) {
      case TfsTok::kBegin: return Compound();
      case TfsTok::kIf: {
        TfsNode* n = New(TfsNK::If);
        Next();
        n->Cond = Expr();
        Expect(TfsTok::kThen);
        n->Then = Is(TfsTok::kElse) ? New(TfsNK::Empty) : Statement();
        // An else goes to the nearest open if, because the inner statement is parsed first: in "if
        // a then if b then x else y", y belongs to "if b".
        if (Is(TfsTok::kElse)) {
          Next();
          n->Else = Statement();
        }
        return n;
      }
      case TfsTok::kWhile: {
        TfsNode* n = New(TfsNK::While);
        Next();
        n->Cond = Expr();
        Expect(TfsTok::kDo);
        n->Body = Statement();
        return n;
      }
      case TfsTok::kRepeat: {
        TfsNode* n = New(TfsNK::Repeat);
        Next();
        StatementList(n->Kids, TfsTok::kUntil);
        Expect(TfsTok::kUntil);
        n->Cond = Expr();
        return n;
      }
      case TfsTok::kFor: {
        TfsNode* n = New(TfsNK::For);
        Next();
        // The loop variable must be a plain identifier; a member or an indexed element fails at
        // the assignment sign.
        const TfsToken& v = Expect(TfsTok::Ident);
        n->Target = NewAt(TfsNK::Name, v);
        n->Target->Name = v.Text;
        n->Target->Upper = v.Upper;
        Expect(TfsTok::Assign);
        n->From = Expr();
        if (Is(TfsTok::kTo) || Is(TfsTok::kDownto)) {
          n->Op = Cur().Kind;
          Next();
        } else {
          Expected(u"'TO' or 'DOWNTO'");
        }
        n->To = Expr();
        Expect(TfsTok::kDo);
        n->Body = Statement();
        return n;
      }
      case TfsTok::kCase: return CaseStmt();
      case TfsTok::kTry: return TryStmt();
      case TfsTok::kRaise: {
        TfsNode* n = New(TfsNK::Raise);
        Next();
        // A raise without a value is recognised by a token that can follow a statement; Value is
        // then left unassigned.
        if (!Is(TfsTok::Semi) && !Is(TfsTok::kEnd) && !Is(TfsTok::kElse) && !Is(TfsTok::kExcept) &&
            !Is(TfsTok::kFinally) && !Is(TfsTok::kUntil))
          n->Value = Expr();
        return n;
      }
      case TfsTok::kWith: {
        TfsNode* n = New(TfsNK::With);
        Next();
        for (;;) {
          n->Kids.push_back(Expr());
          if (!Is(TfsTok::Comma)) break;
          Next();
        }
        Expect(TfsTok::kDo);
        n->Body = Statement();
        return n;
      }
      // An empty statement consumes nothing. Its token belongs to the enclosing construct, which
      // accepts it or reports it.
      case TfsTok::Semi:
      case TfsTok::kEnd:
      case TfsTok::kUntil:
      case TfsTok::kExcept:
      case TfsTok::kFinally:
      case TfsTok::kElse:
        return New(TfsNK::Empty);
      default: break;
    }
    // Assignments and calls both start with an expression, so it is parsed first and the next
    // token decides. Whether the left side can be assigned to is not checked here.
    TfsNode* target = Expr();
    if (Is(TfsTok::Assign)) {
      TfsNode* n = New(TfsNK::Assign);
      Next();
      n->Target = target;
      n->Value = Expr();
      // New took the position of the assignment sign; move it to the start of the target.
      n->Line = target->Line;
      n->Col = target->Col;
      return n;
    }
    TfsNode* n = FAst.New(TfsNK::ExprStmt, target->Line, target->Col);
    n->Value = target;
    return n;
  }

  TfsNode* CaseStmt() {
    TfsNode* n = New(TfsNK::Case);
    Next();
    n->Selector = Expr();
    Expect(TfsTok::kOf);
    while (!Is(TfsTok::kElse) && !Is(TfsTok::kEnd)) {
      TfsNode* item = New(TfsNK::CaseItem);
      for (;;) {
        // Labels are expressions or ranges: "1, 3..5: x" gives an item with the literal 1 and a
        // Range from 3 to 5.
        TfsNode* lo = Expr();
        if (Is(TfsTok::DotDot)) {
          TfsNode* r = FAst.New(TfsNK::Range, lo->Line, lo->Col);
          Next();
          r->Low = lo;
          r->High = Expr();
          item->Kids.push_back(r);
        } else {
          item->Kids.push_back(lo);
        }
        if (!Is(TfsTok::Comma)) break;
        Next();
      }
      Expect(TfsTok::Colon);
      item->Body = Statement();
      n->Kids.push_back(item);
      // Without a semicolon no further item may follow, only else or end.
      if (!Is(TfsTok::Semi)) break;
      Next();
    }
    if (Is(TfsTok::kElse)) {
      Next();
      TfsNode* e = New(TfsNK::Block);
      // The else part is a statement list up to end, unlike an item, which holds a single
      // statement.
      StatementList(e->Kids, TfsTok::kEnd);
      n->Else = e;
    }
    Expect(TfsTok::kEnd);
    return n;
  }

  TfsNode* TryStmt() {
    // Whether this is a TryFinally or a TryExcept is known only after the body, so the try token
    // is kept to give the node its position.
    const TfsToken& tryTok = Cur();
    Next();
    TfsNode* body = New(TfsNK::Block);
    StatementList(body->Kids, TfsTok::kExcept, TfsTok::kFinally);
    if (Is(TfsTok::kFinally)) {
      TfsNode* n = NewAt(TfsNK::TryFinally, tryTok);
      Next();
      n->Body = body;
      TfsNode* fin = New(TfsNK::Block);
      StatementList(fin->Kids, TfsTok::kEnd);
      Expect(TfsTok::kEnd);
      n->Finally = fin;
      return n;
    }
    TfsNode* n = NewAt(TfsNK::TryExcept, tryTok);
    Expect(TfsTok::kExcept);
    n->Body = body;
    // "on" is an ordinary identifier elsewhere; here, directly after except, it opens the
    // handlers. Once there is one, plain statements are accepted only after else.
    if (IsWord(u"ON")) {
      while (IsWord(u"ON")) {
        TfsNode* h = New(TfsNK::OnHandler);
        Next();
        const TfsToken& first = Expect(TfsTok::Ident);
        // The colon tells what the first identifier was: in "on E: EError do" it is the variable,
        // in "on EError do" the class.
        if (Is(TfsTok::Colon)) {
          Next();
          h->Name = first.Text;
          h->Upper = first.Upper;
          const TfsToken& cls = Expect(TfsTok::Ident);
          h->TypeRef = NewAt(TfsNK::TypeName, cls);
          h->TypeRef->Name = cls.Text;
          h->TypeRef->Upper = cls.Upper;
        } else {
          h->TypeRef = NewAt(TfsNK::TypeName, first);
          h->TypeRef->Name = first.Text;
          h->TypeRef->Upper = first.Upper;
        }
        Expect(TfsTok::kDo);
        h->Body = Statement();
        n->Kids.push_back(h);
        if (Is(TfsTok::Semi)) Next();
      }
      if (Is(TfsTok::kElse)) {
        Next();
        TfsNode* e = New(TfsNK::Block);
        StatementList(e->Kids, TfsTok::kEnd);
        n->Else = e;
      }
    } else {
      // A plain except part is stored like an else with no handlers: Kids stays empty and Else
      // holds all the statements.
      TfsNode* all = New(TfsNK::Block);
      StatementList(all->Kids, TfsTok::kEnd);
      n->Else = all;
    }
    Expect(TfsTok::kEnd);
    return n;
  }

  // ---- expressions ----

  static bool IsRelOp(TfsTok k) {
    // Comparisons bind loosest, so "a = b and c = d" parses as (a = (b and c)) = d; scripts need
    // parentheses around each comparison.
    return k == TfsTok::Eq || k == TfsTok::Ne || k == TfsTok::Lt || k == TfsTok::Gt || k == TfsTok::Le ||
           k == TfsTok::Ge || k == TfsTok::kIn || k == TfsTok::kIs;
  }
  static bool IsAddOp(TfsTok k) {
    return k == TfsTok::Plus || k == TfsTok::Minus || k == TfsTok::kOr || k == TfsTok::kXor;
  }
  static bool IsMulOp(TfsTok k) {
    return k == TfsTok::Star || k == TfsTok::Slash || k == TfsTok::kDiv || k == TfsTok::kMod ||
           k == TfsTok::kAnd || k == TfsTok::kShl || k == TfsTok::kShr || k == TfsTok::kAs;
  }

  TfsNode* Binary(TfsNode* l, TfsTok op, int line, int col, TfsNode* r) {
    TfsNode* n = FAst.New(TfsNK::Binary, line, col);
    n->Op = op;
    n->Left = l;
    n->Right = r;
    return n;
  }

  // Expr, Simple and Term each read operands from the next tighter level and fold them to the
  // left, so 10 - 3 - 2 becomes (10 - 3) - 2, which is 5. Each Binary node carries its operator's
  // position.
  TfsNode* Expr() {
    TDepth guard(*this);
    TfsNode* l = Simple();
    while (IsRelOp(Cur().Kind)) {
      const TfsToken& t = Cur();
      Next();
      l = Binary(l, t.Kind, t.Line, t.Col, Simple());
    }
    return l;
  }

  TfsNode* Simple() {
    TfsNode* l = Term();
    while (IsAddOp(Cur().Kind)) {
      const TfsToken& t = Cur();
      Next();
      l = Binary(l, t.Kind, t.Line, t.Col, Term());
    }
    return l;
  }

  TfsNode* Term() {
    TfsNode* l = Factor();
    while (IsMulOp(Cur().Kind)) {
      const TfsToken& t = Cur();
      Next();
      l = Binary(l, t.Kind, t.Line, t.Col, Factor());
    }
    return l;
  }

  TfsNode* Factor() {
    TDepth guard(*this);
    const TfsToken& t = Cur();
    switch (t.Kind) {
      case TfsTok::Int: {
        TfsNode* n = New(TfsNK::IntLit);
        n->IntValue = t.IntValue;
        Next();
        return n;
      }
      case TfsTok::Float: {
        TfsNode* n = New(TfsNK::FloatLit);
        n->FloatValue = t.FloatValue;
        Next();
        return n;
      }
      case TfsTok::Str: {
        TfsNode* n = New(TfsNK::StrLit);
        n->Name = t.Text;
        Next();
        // Strings take postfixes, so 'abc'[1] parses; number literals and nil return without
        // looking for any.
        return Postfix(n);
      }
      case TfsTok::kNil: {
        TfsNode* n = New(TfsNK::Nil);
        Next();
        return n;
      }
      case TfsTok::LParen: {
        Next();
        // Parentheses leave no node of their own; they matter only through the shape of the tree.
        TfsNode* e = Expr();
        Expect(TfsTok::RParen);
        return Postfix(e);
      }
      case TfsTok::kNot:
      case TfsTok::Minus:
      case TfsTok::Plus: {
        TfsNode* n = New(TfsNK::Unary);
        n->Op = t.Kind;
        Next();
        // The operand is a Factor, so a sign or not binds tighter than any binary operator but
        // looser than postfixes: -a.b * c is (-(a.b)) * c, and "not a = b" is (not a) = b.
        n->Operand = Factor();
        return n;
      }
      case TfsTok::LBracket: {
        TfsNode* n = New(TfsNK::SetCons);
        Next();
        if (!Is(TfsTok::RBracket)) {
          for (;;) {
            TfsNode* e = Expr();
            if (Is(TfsTok::DotDot)) {
              TfsNode* r = FAst.New(TfsNK::Range, e->Line, e->Col);
              Next();
              r->Low = e;
              r->High = Expr();
              e = r;
            }
            n->Kids.push_back(e);
            if (!Is(TfsTok::Comma)) break;
            Next();
          }
        }
        Expect(TfsTok::RBracket);
        return n;
      }
      case TfsTok::Ident: {
        TfsNode* n = New(TfsNK::Name);
        n->Name = t.Text;
        n->Upper = t.Upper;
        Next();
        return Postfix(n);
      }
      default: Expected(u"Expression");
    }
  }

  // Wraps the base once per link, so the last link is the outermost node: a.b[1](2) is a Call on
  // an Index on a Member of a.
  TfsNode* Postfix(TfsNode* base) {
    int chain = 0;
    for (;;) {
      // This loop does not recurse, so FDepth does not see it, yet each link makes the tree one
      // level deeper. The pass that returns is counted too, so a chain may have at most
      // fsMaxNesting - 1 links.
      if (++chain > fsMaxNesting) Fail(u"Nesting too deep");
      if (Is(TfsTok::Dot)) {
        Next();
        const TfsToken& m = Cur();
        if (!Is(TfsTok::Ident)) Expected(u"Identifier");
        TfsNode* n = NewAt(TfsNK::Member, m);
        n->Base = base;
        n->Name = m.Text;
        n->Upper = m.Upper;
        Next();
        base = n;
      } else if (Is(TfsTok::LBracket)) {
        TfsNode* n = New(TfsNK::Index);
        Next();
        n->Base = base;
        for (;;) {
          n->Kids.push_back(Expr());
          if (!Is(TfsTok::Comma)) break;
          Next();
        }
        Expect(TfsTok::RBracket);
        base = n;
      } else if (Is(TfsTok::LParen)) {
        // f() becomes a Call without Kids while f alone stays a Name, so the tree keeps the two
        // apart.
        TfsNode* n = New(TfsNK::Call);
        Next();
        n->Base = base;
        if (!Is(TfsTok::RParen)) {
          for (;;) {
            n->Kids.push_back(Expr());
            if (!Is(TfsTok::Comma)) break;
            Next();
          }
        }
        Expect(TfsTok::RParen);
        base = n;
      } else if (Is(TfsTok::Caret)) {
        Fail(u"Pointers are not supported");
      } else {
        return base;
      }
    }
  }
};

}  // namespace

void fsParseProgram(StringView source, TfsAst& ast) {
  TParser p(source, ast);
  // Root is assigned only after a complete parse; a syntax error leaves it as it was, although
  // nodes were already requested from ast.
  ast.Root = p.Program();
}

// Leaves ast.Root alone and returns the Routine node, which comes from ast.
TfsNode* fsParseHeader(StringView declaration, TfsAst& ast) {
  TParser p(declaration, ast);
  return p.HeaderOnly();
}
